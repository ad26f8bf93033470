/*
 * Copies the target's current pixels into a tightly packed RGB24 image; a non-positive size or
 * failed read gives a default Image.
 */
#include "platform/render/RenderTarget.h"

#include <SDL.h>

namespace qm {

Image RenderTarget::ReadPixels() const {
  Image img;
  int w = Width(), h = Height();
  if (w <= 0 || h <= 0) return img;
  img.width = w;
  img.height = h;
  img.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  if (SDL_RenderReadPixels(Sdl(), nullptr, SDL_PIXELFORMAT_RGB24, img.rgb.data(), w * 3) != 0) return Image{};
  return img;
}

}  // namespace qm
