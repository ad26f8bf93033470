/*
 * Finds picture files and turns them into pixels. A name can be resolved to an existing file;
 * loading reads a file's bytes and picks a decoder by extension, either PNG or a small text format
 * for pixel art. The text parser reads header lines into a palette and picture defaults, gathers
 * rows of characters into frames, and builds the pixels only after the rows and frames have been
 * checked. Failed parsing or loading gives an empty optional, with a message if the caller passed
 * a string for it.
 */
#include "platform/render/PictureLoader.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/render/Png.h"

namespace qm {

namespace fs = std::filesystem;

namespace {
constexpr int kMaxSide = 4096;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The words are views into `s`, and none is empty, so callers may read a word's first character.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The whole word must be a number: "16x" fails, because parsing stops before the x.
bool ParseFloat(std::string_view s, float& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool ParseInt(std::string_view s, int& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool Fail(std::string* error, int line, const std::string& why) {
  if (error) *error = "line " + std::to_string(line) + ": " + why;
  return false;
}

struct Header {
  Picture picture;
  // No value means the character was never defined, which differs from one defined as fully
  // transparent.
  std::optional<Color32> palette[256];
};

bool ParseHeaderLine(std::string_view line, int lineNo, Header& h, std::string* error) {
  std::vector<std::string_view> w = Words(line);
  if (w[0] == "ppu") {
    if (w.size() != 2 || !ParseFloat(w[1], h.picture.pixelsPerUnit) || h.picture.pixelsPerUnit <= 0)
      return Fail(error, lineNo, "'ppu' takes one positive number");
    return true;
  }
  if (w[0] == "pivot") {
    if (w.size() != 3 || !ParseFloat(w[1], h.picture.pivot.x) || !ParseFloat(w[2], h.picture.pivot.y))
      return Fail(error, lineNo, "'pivot' takes two numbers");
    return true;
  }
  if (w[0] == "border") {
    if (w.size() != 5) return Fail(error, lineNo, "'border' takes four whole numbers");
    for (int i = 0; i < 4; ++i)
      if (!ParseInt(w[i + 1], h.picture.border[i]) || h.picture.border[i] < 0)
        return Fail(error, lineNo, "'border' takes four whole numbers");
    return true;
  }
  // A one-character word is a palette key; a later line for the same key replaces the earlier one,
  // even the preset '.'.
  if (w[0].size() == 1 && w.size() == 2) {
    // Plain char may be signed, and a byte above 127 would then index before the table.
    auto key = static_cast<unsigned char>(w[0][0]);
    if (w[1] == "clear") {
      h.palette[key] = Color32{0, 0, 0, 0};
      return true;
    }
    std::optional<Color> c = Color::FromHex(w[1]);
    if (!c || w[1].front() != '#') return Fail(error, lineNo, "bad colour '" + std::string(w[1]) + "'");
    h.palette[key] = c->ToBytes();
    return true;
  }
  return Fail(error, lineNo, "unknown header line '" + std::string(line) + "'");
}
}  // namespace

std::optional<Picture> PictureLoader::ParsePixelArt(std::string_view text, std::string* error) {
  Header h;
  h.palette[static_cast<unsigned char>('.')] = Color32{0, 0, 0, 0};
  std::vector<std::vector<std::string_view>> frames;
  int frameWidth = -1;
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The last line needs no newline: when none is found, `pos` moves past the end and the loop
    // stops.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    std::string_view line = Trim(raw);
    // Comments are skipped inside frames too, so a pixel row cannot begin with '#'.
    if (line.empty() || line.front() == '#') continue;
    if (line == "---") {
      frames.emplace_back();
      continue;
    }
    if (frames.empty()) {
      if (!ParseHeaderLine(line, lineNo, h, error)) return std::nullopt;
      continue;
    }
    if (frameWidth < 0) frameWidth = static_cast<int>(line.size());
    if (static_cast<int>(line.size()) != frameWidth)
      return Fail(error, lineNo, "row is " + std::to_string(line.size()) + " wide, expected " + std::to_string(frameWidth)),
             std::nullopt;
    for (char c : line)
      if (!h.palette[static_cast<unsigned char>(c)])
        return Fail(error, lineNo, std::string("character '") + c + "' is not in the palette"), std::nullopt;
    frames.back().push_back(line);
  }
  // Only the first frame is tested here; a later empty one, such as after a trailing '---', fails
  // the height check below.
  if (frames.empty() || frames.front().empty()) return Fail(error, lineNo, "no pixel rows (a '---' line starts them)"), std::nullopt;
  const int height = static_cast<int>(frames.front().size());
  for (std::size_t f = 0; f < frames.size(); ++f)
    if (static_cast<int>(frames[f].size()) != height)
      return Fail(error, lineNo, "frame " + std::to_string(f + 1) + " is " + std::to_string(frames[f].size()) +
                                     " rows high, expected " + std::to_string(height)),
             std::nullopt;
  const int count = static_cast<int>(frames.size());
  // The width limit is on the whole strip: 128 frames of 32 pixels just fit at 4096, 129 do not.
  // It is checked before the pixels are allocated.
  if (frameWidth * count > kMaxSide || height > kMaxSide) return Fail(error, lineNo, "picture too large"), std::nullopt;

  Picture& p = h.picture;
  p.width = frameWidth * count;
  p.height = height;
  p.frameWidth = frameWidth;
  p.frameCount = count;
  p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
  // Frames lie side by side: with a width of 16, column 3 of the third frame lands at x = 35. Each
  // character was checked against the palette above, so the dereference finds a value.
  for (int f = 0; f < count; ++f)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < frameWidth; ++x)
        p.At(f * frameWidth + x, y) = *h.palette[static_cast<unsigned char>(frames[f][y][x])];
  // `p` refers into `h`, so without the move the pixels would be copied.
  return std::move(p);
}

std::optional<Picture> PictureLoader::LoadFile(const std::string& filePath, std::string* error) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot be read";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<Picture> p;
  if (fs::path(filePath).extension() == ".px") {
    p = ParsePixelArt(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
  } else {
    p = Png::Decode(bytes, error);
  }
  if (p) p->source = filePath;
  return p;
}

std::optional<std::string> PictureLoader::Resolve(const std::string& root, std::string_view path) {
  if (path.empty()) return std::nullopt;
  fs::path given(path);
  // With an error code, the file tests report false instead of throwing.
  std::error_code ec;
  if (given.is_absolute()) {
    if (fs::is_regular_file(given, ec)) return given.string();
    // The extension is appended, not swapped: "hero.v2" tries "hero.v2.png".
    for (const char* ext : {".png", ".px"})
      if (fs::is_regular_file(given.string() + ext, ec)) return given.string() + ext;
    return std::nullopt;
  }
  for (auto& part : given)
    if (part == "..") return std::nullopt;
  fs::path full = fs::path(root) / given;
  // Relative names try the extensions first, so "hero" finds hero.png before hero.px, and a file
  // with exactly the given name comes last.
  for (const char* ext : {".png", ".px"})
    if (fs::is_regular_file(full.string() + ext, ec)) return full.string() + ext;
  if (fs::is_regular_file(full, ec)) return full.string();
  return std::nullopt;
}

}  // namespace qm
