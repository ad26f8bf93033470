// quillmarch-tool art-sheet: every picture under content/Sprites on one
// contact-sheet PNG, frame by frame, one row per folder, to look at the art
// together on the dusk colour the game clears to.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/tool/ToolCommand.h"
#include "platform/render/Image.h"
#include "platform/render/PictureLoader.h"
#include "platform/render/Png.h"

namespace qm::tool {
namespace {

namespace fs = std::filesystem;

// SCALE multiplies art pixels, while the gaps and the row limit below are in sheet pixels and do
// not grow with it.
constexpr const char* kUsage =
    "art-sheet OUT.png [SCALE]   draw every picture of content/Sprites on one PNG (SCALE 1..16, default 4)";
constexpr int kGap = 4;        // screen pixels between frames
constexpr int kMaxWidth = 1600;  // a row wraps past this

// The sheet is plain RGB, three bytes a pixel, row after row from the top, with no alpha of its
// own.
struct Sheet {
  Image image;
  // Blends one pixel over what the sheet already holds, in whole numbers. Red 200 at alpha 128
  // over 40 gives (200 * 128 + 40 * 127) / 255 = 120. Pixels off the sheet or fully transparent
  // change nothing.
  void Put(int x, int y, Color32 c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height || c.a == 0) return;
    std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    const int a = c.a;
    p[0] = static_cast<std::uint8_t>((c.r * a + p[0] * (255 - a)) / 255);
    p[1] = static_cast<std::uint8_t>((c.g * a + p[1] * (255 - a)) / 255);
    p[2] = static_cast<std::uint8_t>((c.b * a + p[2] * (255 - a)) / 255);
  }
};

// One frame's place on the sheet: x and y are its top left corner in sheet pixels, with the scale
// already applied.
struct Placed {
  const Picture* picture;
  int frame;
  int x, y;
};

// The environment variable wins when it is set and not empty; otherwise the macro of the same
// name, fixed at build time, is used.
std::string ContentRoot() {
  if (const char* e = std::getenv("QM_CONTENT_DIR"); e && *e) return e;
  return QM_CONTENT_DIR;
}

// Works in two passes, because the sheet's size is known only once every frame has a place: the
// first loads and lays out, the second paints. Returns 2 for bad usage and 1 when nothing could be
// drawn, the file could not be written or some picture failed to load.
int ArtSheetMain(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: quillmarch-tool %s\n", kUsage);
    return 2;
  }
  // atoi gives 0 for text that does not start with a number, so the range check below refuses it
  // too.
  const int scale = args.size() == 2 ? std::atoi(args[1].c_str()) : 4;
  if (scale < 1 || scale > 16) {
    std::fprintf(stderr, "usage: quillmarch-tool %s\n", kUsage);
    return 2;
  }
  const fs::path sprites = fs::path(ContentRoot()) / "Sprites";
  std::error_code ec;
  if (!fs::is_directory(sprites, ec)) {
    std::fprintf(stderr, "no folder %s\n", sprites.string().c_str());
    return 1;
  }
  // Folder by folder, files by name, so the sheet is the same every run.
  std::map<std::string, std::vector<fs::path>> folders;
  for (auto& e : fs::recursive_directory_iterator(sprites, ec))
    if (e.is_regular_file() && (e.path().extension() == ".px" || e.path().extension() == ".png"))
      folders[e.path().parent_path().string()].push_back(e.path());

  std::deque<Picture> pictures;  // a deque keeps the addresses in `placed` valid
  int failures = 0;
  std::vector<Placed> placed;
  int y = kGap, width = 0;
  for (auto& [folder, files] : folders) {
    std::sort(files.begin(), files.end());
    int x = kGap, rowHeight = 0;
    for (const fs::path& f : files) {
      std::string error;
      std::optional<Picture> p = PictureLoader::LoadFile(f.string(), &error);
      // A picture that does not load is named and left out; the rest of the sheet is still drawn,
      // but the exit code becomes 1.
      if (!p) {
        std::fprintf(stderr, "%s: %s\n", f.string().c_str(), error.c_str());
        ++failures;
        continue;
      }
      pictures.push_back(std::move(*p));
      const Picture& pic = pictures.back();
      const int fw = pic.FrameWidth() * scale, fh = pic.height * scale;
      for (int i = 0; i < pic.frameCount; ++i) {
        // At scale 4 a 32-pixel frame takes 128 + 4, so twelve fit: the twelfth ends at 1584 and
        // the thirteenth would end at 1716. The test for x > kGap stops a frame wider than the
        // limit from wrapping off an empty row; it stays there and widens the sheet.
        if (x + fw > kMaxWidth && x > kGap) {
          x = kGap;
          y += rowHeight + kGap;
          rowHeight = 0;
        }
        placed.push_back({&pic, i, x, y});
        // The last frame of a picture gets a triple gap, so neighbouring animations can be told
        // apart.
        x += fw + (i + 1 == pic.frameCount ? 3 * kGap : kGap);
        rowHeight = std::max(rowHeight, fh);
        // x already includes the gap after the frame, which becomes the sheet's right margin.
        width = std::max(width, x);
      }
    }
    y += rowHeight + 3 * kGap;
  }
  if (placed.empty()) {
    std::fprintf(stderr, "no pictures under %s\n", sprites.string().c_str());
    return 1;
  }

  Sheet sheet;
  sheet.image.width = width;
  sheet.image.height = y;
  sheet.image.rgb.resize(static_cast<std::size_t>(width) * y * 3);
  for (int j = 0; j < y; ++j)  // the dusk sky, darker at the top
    for (int i = 0; i < width; ++i) {
      std::uint8_t* p = &sheet.image.rgb[(static_cast<std::size_t>(j) * width + i) * 3];
      // Multiplying before dividing matters in whole numbers, since j / y alone would be 0 on
      // every row. With y = 300, red runs from 30 on the top row to 59 on the last.
      p[0] = static_cast<std::uint8_t>(30 + 30 * j / y);
      p[1] = static_cast<std::uint8_t>(22 + 14 * j / y);
      p[2] = static_cast<std::uint8_t>(54 + 26 * j / y);
    }
  for (const Placed& pl : placed) {
    const Picture& pic = *pl.picture;
    const int fw = pic.FrameWidth();
    for (int py = 0; py < pic.height; ++py)
      for (int px = 0; px < fw; ++px) {
        // A picture's frames lie side by side in one strip: frame 2 of a 16-pixel-wide animation
        // starts at column 32.
        const Color32 c = pic.At(pl.frame * fw + px, py);
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx) sheet.Put(pl.x + px * scale + sx, pl.y + py * scale + sy, c);
      }
  }
  std::string error;
  if (!Png::Write(args[0], sheet.image, &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", args[0].c_str(), error.c_str());
    return 1;
  }
  std::printf("{\"pictures\":%zu,\"frames\":%zu,\"failed\":%d,\"width\":%d,\"height\":%d}\n", pictures.size(),
              placed.size(), failures, width, y);
  return failures == 0 ? 0 : 1;
}

const ToolCommand kArtSheetCommand("art-sheet", kUsage, &ArtSheetMain);

}  // namespace
}  // namespace qm::tool
