// `quillmarch-tool render-demo FILE.png`: draws the demo scene offscreen
// at 1280x720 (or --size WxH) and writes it as a PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "app/tool/RenderDemoScene.h"
#include "app/tool/ToolArgs.h"
#include "app/tool/ToolCommand.h"
#include "app/tool/ToolRenderer.h"
#include "platform/engine/World.h"
#include "platform/render/Renderer.h"

namespace qm::tool {

namespace {

constexpr const char* kUsage = "render-demo FILE.png [--size WxH]   draw the demo scene offscreen into a PNG";

int Usage(const std::string& problem) { return UsageError("render-demo", kUsage, problem); }

int Run(const std::vector<std::string>& args) {
  PictureArgs a;
  if (int bad = ParsePictureArgs(args, "output", false, Usage, a)) return bad;

  WorldConfig config;
  config.name = "render-demo";
  config.seed = 2024;
  World world(config);
  Renderer* r = AddOffscreenRenderer(world, "render-demo", a.width, a.height);
  if (!r) return 1;
  BuildRenderDemo(world);
  // Let the animations and effects run a moment so the picture is alive
  // (1.4 s: the field's caret is in its visible half-second).
  for (int i = 0; i < 84; ++i) world.Step(1.0f / 60.0f);
  World::Scope scope(world);
  if (!r->SavePng(a.file)) return 1;
  std::printf("%s: %dx%d\n", a.file.c_str(), a.width, a.height);
  return 0;
}

const ToolCommand kCommand("render-demo", kUsage, Run);

}  // namespace

}  // namespace qm::tool
