// `quillmarch-tool render-demo FILE.png`: draws the demo scene offscreen
// at 1280x720 (or --size WxH) and writes it as a PNG.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tool/RenderDemoScene.h"
#include "app/tool/ToolCommand.h"
#include "platform/engine/World.h"
#include "platform/render/Renderer.h"

namespace qm::tool {

namespace {

constexpr const char* kUsage = "render-demo FILE.png [--size WxH]   draw the demo scene offscreen into a PNG";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quillmarch-tool render-demo: %s (usage: %s)\n", problem.c_str(), kUsage);
  return 2;
}

bool ParseSize(const std::string& s, int& w, int& h) {
  auto x = s.find('x');
  if (x == std::string::npos) return false;
  auto num = [](std::string_view v, int& out) {
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end == v.data() + v.size() && out >= 16 && out <= 8192;
  };
  return num(std::string_view(s).substr(0, x), w) && num(std::string_view(s).substr(x + 1), h);
}

int Run(const std::vector<std::string>& args) {
  std::string out;
  int width = 1280, height = 720;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      if (i + 1 >= args.size() || !ParseSize(args[i + 1], width, height)) return Usage("--size takes WxH");
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage("unknown option '" + args[i] + "'");
    } else if (out.empty()) {
      out = args[i];
    } else {
      return Usage("one output file only");
    }
  }
  if (out.empty()) return Usage("missing output file");

  WorldConfig config;
  config.name = "render-demo";
  config.seed = 2024;
  World world(config);
  std::unique_ptr<Renderer> renderer = Renderer::CreateOffscreen(width, height);
  if (!renderer) {
    std::fprintf(stderr, "quillmarch-tool render-demo: no offscreen target of %dx%d can be made\n", width, height);
    return 1;
  }
  Renderer& r = world.AddService(std::move(renderer));
  BuildRenderDemo(world);
  // Let the animations and effects run a moment so the picture is alive
  // (1.4 s: the field's caret is in its visible half-second).
  for (int i = 0; i < 84; ++i) world.Step(1.0f / 60.0f);
  World::Scope scope(world);
  if (!r.SavePng(out)) return 1;
  std::printf("%s: %dx%d\n", out.c_str(), width, height);
  return 0;
}

const ToolCommand kCommand("render-demo", kUsage, Run);

}  // namespace

}  // namespace qm::tool
