// Text through SDL2_ttf: fonts by style and pixel size, and one texture
// per line of text and colour. Lines not drawn for a while
// are let go, so changing numbers (timers, scores) do not pile up.
//
// Fonts: content/Fonts/Regular.ttf and Bold.ttf when shipped, else DejaVu
// Sans from fonts-dejavu-core.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/render/Color.h"
#include "platform/render/SpanImage.h"

struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace qm {

class Log;

class TextCache {
 public:
  struct Line {
    SDL_Texture* texture = nullptr;  // null for an empty line or no font
    // The same pixels for blitting into a memory target (when asked for).
    SpanImage image;
    int width = 0;
    int height = 0;
    std::uint64_t lastUsed = 0;
  };

  // `spanImages`: lines also keep a SpanImage (the target is in memory).
  TextCache(SDL_Renderer* renderer, std::string contentRoot, bool spanImages = false);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // `outline` > 0 gives the line's outline (drawn under the line itself).
  // The colour is baked in (the software renderer copies untinted text on
  // its fast path); alpha is left to the caller.
  const Line& Get(const std::string& text, int pixelSize, bool bold, int outline, Color32 color, Log& log);
  // The height of a line in this font, and the font's line skip.
  int LineSkip(int pixelSize, bool bold, Log& log);
  void EndFrame(std::uint64_t frame);
  void Reset(SDL_Renderer* renderer, bool spanImages = false);

  static std::string FontPath(const std::string& contentRoot, bool bold);

 private:
  TTF_Font* Font(int pixelSize, bool bold, int outline, Log& log);
  void FreeLines();

  SDL_Renderer* renderer_;
  std::string root_;
  bool spanImages_ = false;
  bool ttfReady_ = false;
  bool fontErrorLogged_ = false;
  std::uint64_t frame_ = 0;
  std::map<std::tuple<int, bool, int>, TTF_Font*> fonts_;
  std::unordered_map<std::string, Line> lines_;
};

}  // namespace qm
