/*
 * Turns sprites into pictures with SDL textures and keeps the results in two maps. Entries by path
 * stay for the cache's life, so their frame stamp is not kept up; entries by picture are stamped
 * in Get and dropped by EndFrame. Both kinds are built by Make, which uses the current
 * `renderer_`.
 */
#include "platform/render/TextureCache.h"

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "platform/engine/Log.h"
#include "platform/render/PictureLoader.h"

namespace qm {

namespace {
constexpr std::uint64_t kKeepUnusedFrames = 120;
}

TextureCache::TextureCache(SDL_Renderer* renderer, std::string contentRoot)
    : renderer_(renderer), root_(std::move(contentRoot)) {}

TextureCache::~TextureCache() {
  for (auto& [k, e] : byPath_) Free(e);
  for (auto& [k, e] : byPicture_) Free(e);
}

void TextureCache::Free(Entry& e) {
  if (e.texture) SDL_DestroyTexture(e.texture);
  e.texture = nullptr;
}

// An empty picture or a failed texture gives an entry with a null texture and no `frameOpaque`
// values, so check before indexing.
TextureCache::Entry TextureCache::Make(std::shared_ptr<const Picture> picture) {
  Entry e;
  e.picture = std::move(picture);
  const Picture& p = *e.picture;
  if (p.width <= 0 || p.height <= 0) return e;
  // Textures in the target's own layout blit without a conversion per draw.
  e.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, p.width, p.height);
  if (!e.texture) return e;
  // The picture holds its bytes in R, G, B, A order, while the texture wants packed ARGB values;
  // both have 4 bytes per pixel, hence the same row length.
  std::vector<std::uint32_t> argb(p.pixels.size());
  SDL_ConvertPixels(p.width, p.height, SDL_PIXELFORMAT_RGBA32, p.pixels.data(), p.width * 4, SDL_PIXELFORMAT_ARGB8888,
                    argb.data(), p.width * 4);
  SDL_UpdateTexture(e.texture, nullptr, argb.data(), p.width * 4);
  SDL_SetTextureBlendMode(e.texture, SDL_BLENDMODE_BLEND);
  const int fw = p.FrameWidth() > 0 ? p.FrameWidth() : p.width;
  // Only whole frames count: a width of 130 with frames of 64 gives 2, and the last two columns
  // are not looked at below.
  const int frames = std::max(1, p.width / fw);
  e.frameOpaque.assign(static_cast<std::size_t>(frames), true);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < frames * fw; ++x)
      if (p.At(x, y).a != 255) e.frameOpaque[static_cast<std::size_t>(x / fw)] = false;
  return e;
}

const TextureCache::Entry& TextureCache::Get(const Sprite& sprite, Log& log) {
  if (sprite.picture) {
    // The raw pointer works as a key because the entry shares ownership of the picture: its
    // address cannot be reused while the entry exists.
    auto it = byPicture_.find(sprite.picture.get());
    if (it == byPicture_.end()) it = byPicture_.emplace(sprite.picture.get(), Make(sprite.picture)).first;
    it->second.lastUsed = frame_;
    return it->second;
  }
  auto it = byPath_.find(sprite.path);
  if (it != byPath_.end()) return it->second;

  // Stands when no file is found; LoadFile gets a pointer to it for its own reason.
  std::string error = "it cannot be found";
  std::optional<Picture> loaded;
  if (std::optional<std::string> file = PictureLoader::Resolve(root_, sprite.path)) loaded = PictureLoader::LoadFile(*file, &error);
  if (!loaded) {
    log.Error("The picture '" + sprite.path + "' cannot be loaded: " + error + ".");
    loaded = Picture::Placeholder();
  }
  // The placeholder is stored under the missing path as well, which is what keeps the error to one
  // line.
  return byPath_.emplace(sprite.path, Make(std::make_shared<const Picture>(std::move(*loaded)))).first->second;
}

void TextureCache::EndFrame(std::uint64_t frame) {
  frame_ = frame;
  for (auto it = byPicture_.begin(); it != byPicture_.end();) {
    // An entry stamped 10 is kept at frame 130 and dropped at 131.
    if (frame_ - it->second.lastUsed > kKeepUnusedFrames) {
      Free(it->second);
      it = byPicture_.erase(it);
    } else {
      ++it;
    }
  }
}

// Call this while the old renderer still exists, since its textures are freed first. Pictures made
// in code are made again by the next Get.
void TextureCache::Reset(SDL_Renderer* renderer) {
  for (auto& [k, e] : byPath_) Free(e);
  for (auto& [k, e] : byPicture_) Free(e);
  byPicture_.clear();
  // Loaded pictures stay; only their textures are made again.
  for (auto& [k, e] : byPath_) {
    // Make creates the texture on `renderer_`, so it has to be switched first. The assignment
    // after the loop covers an empty map.
    renderer_ = renderer;
    e = Make(e.picture);
  }
  renderer_ = renderer;
}

}  // namespace qm
