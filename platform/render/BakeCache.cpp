/*
 * Keeps finished pictures by key, each painted through a callback and stored as a span image or a
 * texture. Get stamps slots with the current frame number, and EndFrame advances that number and
 * drops stale slots, so it has to run once per frame for looks to be baked at all. The pixel total
 * grows on each bake and shrinks in Free.
 */
#include "platform/render/BakeCache.h"

#include <SDL.h>

namespace qm {

namespace {
constexpr std::size_t kPixelBudget = 12u << 20;  // 48 MB of baked looks
constexpr int kMaxSide = 2048;
constexpr std::uint64_t kKeepUnusedFrames = 90;
}  // namespace

BakeCache::~BakeCache() {
  for (auto& [k, s] : baked_) Free(s);
}

void BakeCache::Free(Slot& s) {
  if (s.baked.texture) SDL_DestroyTexture(s.baked.texture);
  // A slot that was never baked has zero width and height, so it takes nothing off the total.
  pixels_ -= static_cast<std::size_t>(s.baked.width) * s.baked.height;
  s.baked = {};
}

const BakeCache::Baked* BakeCache::Get(const std::string& key, int width, int height, const Painting& paint) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto [it, fresh] = baked_.try_emplace(key);
  Slot& s = it->second;
  if (fresh) s.firstSeen = frame_;
  s.lastUsed = frame_;
  if (s.baked.width > 0) return &s.baked;
  const std::size_t area = static_cast<std::size_t>(width) * height;
  // A look first asked for in frame 5 is refused throughout frame 5 and baked in frame 6 at the
  // earliest. When the budget is full the slot stays, so a later call can try again.
  if (s.firstSeen == frame_ || pixels_ + area > kPixelBudget) return nullptr;

  std::vector<Color32> rgba(area);
  paint(rgba);
  if (surface_) {
    SpanImage image(rgba, width, height);
    const bool opaque = image.Opaque();
    s.baked = {nullptr, std::move(image), width, height, opaque};
    pixels_ += area;
    return &s.baked;
  }
  bool opaque = true;
  for (const Color32& c : rgba) opaque = opaque && c.a == 255;
  SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!t) return nullptr;
  std::vector<std::uint32_t> argb(area);
  // RGBA32 names the byte order r, g, b, a, which matches Color32 in memory on any endianness.
  SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGBA32, rgba.data(), width * 4, SDL_PIXELFORMAT_ARGB8888, argb.data(),
                    width * 4);
  SDL_UpdateTexture(t, nullptr, argb.data(), width * 4);
  SDL_SetTextureBlendMode(t, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  s.baked = {t, {}, width, height, opaque};
  pixels_ += area;
  return &s.baked;
}

void BakeCache::EndFrame(std::uint64_t frame) {
  frame_ = frame + 1;
  for (auto it = baked_.begin(); it != baked_.end();) {
    // A look last used in frame 10 survives while frame_ is up to 100 and goes when it reaches
    // 101.
    if (frame_ - it->second.lastUsed > kKeepUnusedFrames) {
      Free(it->second);
      it = baked_.erase(it);
    } else {
      ++it;
    }
  }
}

void BakeCache::Reset(SDL_Renderer* renderer, SDL_Surface* surface) {
  // Textures belong to the renderer that made them, so none can be carried over to the new one.
  for (auto& [k, s] : baked_) Free(s);
  baked_.clear();
  renderer_ = renderer;
  surface_ = surface;
}

}  // namespace qm
