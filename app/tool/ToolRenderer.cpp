/*
 * Creates an offscreen renderer and hands its ownership to the world as a service, so the returned
 * pointer is only borrowed and callers must not delete it.
 */
#include "app/tool/ToolRenderer.h"

#include <cstdio>
#include <memory>

#include "platform/engine/World.h"
#include "platform/render/Renderer.h"

namespace qm::tool {

Renderer* AddOffscreenRenderer(World& world, const char* command, int width, int height) {
  std::unique_ptr<Renderer> renderer = Renderer::CreateOffscreen(width, height);
  if (!renderer) {
    std::fprintf(stderr, "quillmarch-tool %s: no offscreen target of %dx%d can be made\n", command, width, height);
    return nullptr;
  }
  return &world.AddService(std::move(renderer));
}

}  // namespace qm::tool
