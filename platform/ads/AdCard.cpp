/*
 * Turns an advert's JSON file into a card ready to draw, with its picture already decoded. Loading
 * stops at the first problem, so a caller gets either a usable card or a reason. Within a valid
 * object, only an empty title or a named picture that fails to load is fatal; absent text or link
 * stays empty.
 */
#include "platform/ads/AdCard.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/render/PictureLoader.h"

namespace qm {

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// A missing key and a value of another type both read as empty, so a title of 5 is later rejected
// as no title.
std::string Field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool AdCard::HasLink() const { return link.starts_with("https://") || link.starts_with("http://"); }

std::optional<AdCard> AdCard::Load(const std::string& contentRoot, const std::string& name, std::string* error) {
  const std::string path = contentRoot + "/Adverts/" + name + ".json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "the advert card '" + path + "' cannot be read");
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next check catches syntax errors too.
  nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) {
    SetError(error, "the advert card '" + path + "' is not a JSON object");
    return std::nullopt;
  }
  AdCard card;
  card.name = name;
  card.title = Field(j, "title");
  card.text = Field(j, "text");
  card.picturePath = Field(j, "picture");
  card.link = Field(j, "link");
  if (card.title.empty()) {
    SetError(error, "the advert card '" + path + "' has no title");
    return std::nullopt;
  }
  if (card.picturePath.empty()) return card;
  auto file = PictureLoader::Resolve(contentRoot, card.picturePath);
  std::string why;
  // When the path does not resolve, `why` stays empty and the message ends without a detail.
  auto picture = file ? PictureLoader::LoadFile(*file, &why) : std::nullopt;
  if (!picture) {
    SetError(error, "the advert picture '" + card.picturePath + "' cannot be loaded" + (why.empty() ? "" : ": " + why));
    return std::nullopt;
  }
  card.picture = std::make_shared<const Picture>(std::move(*picture));
  return card;
}

}  // namespace qm
