/*
 * Renders lines of text into textures and keeps them for reuse. Get looks a line up by its text
 * and style, or renders it with a font from Font, and stamps it with the current frame; EndFrame
 * moves that frame on and drops lines left unused. Fonts stay open until the destructor. A Line
 * reference from Get holds only until EndFrame or Reset lets that line go.
 */
#include "platform/render/TextCache.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <filesystem>

#include "platform/engine/Log.h"

namespace qm {

namespace {
constexpr std::uint64_t kKeepUnusedFrames = 60;
constexpr int kMaxPixelSize = 512;

// Alpha is left out of the key: lines are rendered opaque, so one texture serves every fade.
std::string LineKey(const std::string& text, int size, bool bold, int outline, Color32 c) {
  std::string key;
  key.reserve(text.size() + 24);
  key += std::to_string(size);
  key += static_cast<char>(c.r);
  key += static_cast<char>(c.g);
  key += static_cast<char>(c.b);
  key += bold ? 'b' : 'n';
  key += std::to_string(outline);
  // Ends the outline's digits, so outline 1 with text "2" ("1|2") differs from outline 12 with no
  // text ("12|").
  key += '|';
  key += text;
  return key;
}
}  // namespace

TextCache::TextCache(SDL_Renderer* renderer, std::string contentRoot, bool spanImages)
    : renderer_(renderer), root_(std::move(contentRoot)), spanImages_(spanImages) {
  // TTF_Init counts its callers, so several worlds may each hold one.
  ttfReady_ = TTF_Init() == 0;
}

// Fonts have to close before TTF_Quit. The SDL renderer must still exist here, because destroying
// it frees its textures as well.
TextCache::~TextCache() {
  FreeLines();
  for (auto& [k, f] : fonts_)
    if (f) TTF_CloseFont(f);
  if (ttfReady_) TTF_Quit();
}

std::string TextCache::FontPath(const std::string& contentRoot, bool bold) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path shipped = fs::path(contentRoot) / "Fonts" / (bold ? "Bold.ttf" : "Regular.ttf");
  if (fs::is_regular_file(shipped, ec)) return shipped.string();
  return bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// The outline is part of the key because SDL_ttf keeps it as state of the font. A failed open is
// stored as null, so later calls do not go back to the disk.
TTF_Font* TextCache::Font(int pixelSize, bool bold, int outline, Log& log) {
  auto key = std::make_tuple(pixelSize, bold, outline);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  TTF_Font* font = nullptr;
  std::string path = FontPath(root_, bold);
  if (ttfReady_) font = TTF_OpenFont(path.c_str(), pixelSize);
  // One error for the whole cache, not one for each size and style.
  if (!font && !fontErrorLogged_) {
    fontErrorLogged_ = true;
    log.Error("The font '" + path + "' cannot be loaded: " + (ttfReady_ ? TTF_GetError() : "SDL_ttf did not start") +
              ". Text is not drawn (install fonts-dejavu-core or ship content/Fonts/).");
  }
  if (font && outline > 0) TTF_SetFontOutline(font, outline);
  if (font) TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  fonts_[key] = font;
  return font;
}

int TextCache::LineSkip(int pixelSize, bool bold, Log& log) {
  // The same clamp as in Get, so both ask for the same font size. Without a font the clamped size
  // is the line skip.
  pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
  TTF_Font* font = Font(pixelSize, bold, 0, log);
  return font ? TTF_FontLineSkip(font) : pixelSize;
}

const TextCache::Line& TextCache::Get(const std::string& text, int pixelSize, bool bold, int outline, Color32 color,
                                      Log& log) {
  pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
  std::string key = LineKey(text, pixelSize, bold, outline, color);
  auto it = lines_.find(key);
  if (it != lines_.end()) {
    it->second.lastUsed = frame_;
    return it->second;
  }
  Line line;
  line.lastUsed = frame_;
  TTF_Font* font = Font(pixelSize, bold, outline, log);
  // Set before rendering, so an empty line still has the font's height.
  if (font) line.height = TTF_FontHeight(font);
  if (font && !text.empty()) {
    if (SDL_Surface* s = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{color.r, color.g, color.b, 255})) {
      line.texture = SDL_CreateTextureFromSurface(renderer_, s);
      if (spanImages_) line.image = SpanImage(s);
      line.width = s->w;
      line.height = s->h;
      SDL_FreeSurface(s);
      if (line.texture) SDL_SetTextureBlendMode(line.texture, SDL_BLENDMODE_BLEND);
    }
  }
  // Lines that failed to render are stored too, and are not tried again until they are dropped.
  return lines_.emplace(std::move(key), line).first->second;
}

void TextCache::EndFrame(std::uint64_t frame) {
  frame_ = frame;
  for (auto it = lines_.begin(); it != lines_.end();) {
    // A line stamped 10 survives EndFrame(70) and goes at EndFrame(71). Frame numbers must not run
    // backwards: the unsigned difference would wrap and drop lines still in use.
    if (frame_ - it->second.lastUsed > kKeepUnusedFrames) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = lines_.erase(it);
    } else {
      ++it;
    }
  }
}

void TextCache::FreeLines() {
  for (auto& [k, l] : lines_)
    if (l.texture) SDL_DestroyTexture(l.texture);
  lines_.clear();
}

// Needs the old renderer alive, since its textures are destroyed here. Fonts do not depend on a
// renderer and stay open.
void TextCache::Reset(SDL_Renderer* renderer, bool spanImages) {
  FreeLines();
  renderer_ = renderer;
  spanImages_ = spanImages;
}

}  // namespace qm
