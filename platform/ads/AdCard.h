// A house advert: a picture, a title, a line or two of text and an
// optional link, from content/Adverts/<name>.json:
//
//   { "title": "Try timed matches", "text": "...", "picture": "Adverts/Clock",
//     "link": "https://..." }
//
// "picture" is a content path (PNG or pixel art); "link" is followed when
// the card is pressed (http and https only).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/render/Picture.h"

namespace qm {

struct AdCard {
  std::string name;
  std::string title;
  std::string text;
  std::string picturePath;
  std::string link;
  std::shared_ptr<const Picture> picture;  // decoded with the card; null when it has none

  bool HasLink() const;
  // Reads and decodes the card under `contentRoot`; safe on any thread.
  // Failure: no value, and the reason in `error`.
  static std::optional<AdCard> Load(const std::string& contentRoot, const std::string& name, std::string* error);
};

}  // namespace qm
