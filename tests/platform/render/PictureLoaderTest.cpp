/*
 * Covers the way from picture files to pixels and back: parsing text pixel art, finding content
 * files under a root folder, and encoding, decoding and writing PNG data. Failures are part of the
 * contract, so most of the rejection checks also read the error text. The parser and codec tests
 * work on memory alone, while the path and write tests touch the file system.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/render/PictureLoader.h"
#include "platform/render/Png.h"

namespace qm {
namespace {

TEST(PictureLoader, PixelArtReadsPaletteHeaderAndFramesIntoAStrip) {
  const char* text =
      "# two frames\n"
      "ppu 8\n"
      "pivot 0.5 0\n"
      "border 1 2 3 4\n"
      "r #ff0000\n"
      "g #00ff0080\n"
      "---\n"
      "r.\n"
      ".g\n"
      "---\n"
      "gg\r\n"
      "rr\n";
  std::string error;
  // The frames end up side by side: columns 0 and 1 hold the first, 2 and 3 the second, so At(3,
  // 1) is the second frame's lower right 'r'. The input also holds a comment line, an eight-digit
  // colour whose 80 becomes alpha 128, and one CRLF line ending that must not count as a pixel.
  auto p = PictureLoader::ParsePixelArt(text, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->width, 4);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(p->frameCount, 2);
  EXPECT_EQ(p->FrameWidth(), 2);
  EXPECT_EQ(p->pixelsPerUnit, 8);
  EXPECT_EQ(p->pivot, (Vec2{0.5f, 0}));
  EXPECT_EQ(p->border[3], 4);
  EXPECT_EQ(p->At(0, 0), (Color32{255, 0, 0, 255}));
  EXPECT_EQ(p->At(1, 0), (Color32{0, 0, 0, 0}));
  EXPECT_EQ(p->At(1, 1), (Color32{0, 255, 0, 128}));
  EXPECT_EQ(p->At(2, 0), (Color32{0, 255, 0, 128}));
  EXPECT_EQ(p->At(3, 1), (Color32{255, 0, 0, 255}));
}

TEST(PictureLoader, PixelArtRejectsBrokenFilesWithTheLineAtFault) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"unknown character", "r #f00\n---\nrx\n", "line 3: character 'x'"},
      {"ragged rows", "r #f00\n---\nrr\nr\n", "line 4: row is 1 wide"},
      {"frames of different heights", "r #f00\n---\nr\nr\n---\nr\n", "frame 2 is 1 rows high"},
      {"no rows", "r #f00\n", "no pixel rows"},
      {"bad colour", "r #ff00zz\n---\nr\n", "line 1: bad colour"},
      {"colour without #", "r ff0000\n---\nr\n", "line 1: bad colour"},
      {"unknown header", "size 3 3\n---\n.\n", "line 1: unknown header"},
      {"bad ppu", "ppu -2\n---\n.\n", "line 1: 'ppu'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(PictureLoader::ParsePixelArt(c.text, &error));
    // Only a fragment is matched, so the rest of the message may be reworded without breaking the
    // table.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(PictureLoader, ResolveFindsContentByPathAndKeepsRelativePathsInsideTheRoot) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / "qm_picture_resolve";
  fs::create_directories(root / "Sprites");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is looked up.
  std::ofstream(root / "Sprites" / "Dot.px") << "---\n.\n";
  EXPECT_EQ(PictureLoader::Resolve(root.string(), "Sprites/Dot"), (root / "Sprites" / "Dot.px").string());
  EXPECT_EQ(PictureLoader::Resolve(root.string(), "Sprites/Dot.px"), (root / "Sprites" / "Dot.px").string());
  EXPECT_FALSE(PictureLoader::Resolve(root.string(), "Sprites/None"));
  // The path leads back to a file that exists, so the refusal must come from leaving the root, not
  // from a missing file.
  EXPECT_FALSE(PictureLoader::Resolve((root / "Sprites").string(), "../Sprites/Dot"));
  EXPECT_FALSE(PictureLoader::Resolve(root.string(), ""));
  fs::remove_all(root);
}

TEST(Png, EncodedFramesDecodeToTheSamePixels) {
  Image img;
  img.width = 3;
  img.height = 2;
  // Three bytes per pixel without alpha, 3 x 2 x 3 = 18; a row is 9 bytes, which would expose any
  // padding to a multiple of four.
  img.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 100, 150, 200, 255, 255, 255};
  std::vector<std::uint8_t> bytes = Png::Encode(img);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes[1], 'P');
  auto back = Png::Decode(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width, 3);
  ASSERT_EQ(back->height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      Color32 want = img.At(x, y);
      EXPECT_EQ(back->At(x, y), want) << x << "," << y;
    }
}

TEST(Png, GarbageAndTruncatedFilesAreRejectedWithAReason) {
  std::string error;
  EXPECT_FALSE(Png::Decode({1, 2, 3, 4}, &error));
  EXPECT_FALSE(error.empty());
  Image img;
  img.width = img.height = 4;
  img.rgb.assign(48, 7);
  std::vector<std::uint8_t> bytes = Png::Encode(img);
  // Half a real encoding keeps a valid signature, so the decoder has to notice the missing data
  // further in.
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(Png::Decode(bytes, &error));
}

TEST(Png, WriteFailsCleanlyWhereNoFileCanBeMade) {
  Image img;
  img.width = img.height = 1;
  img.rgb = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(Png::Write("/nonexistent-dir/x/shot.png", img, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_FALSE(Png::Write("/tmp/empty.png", Image{}, &error));
}

}  // namespace
}  // namespace qm
