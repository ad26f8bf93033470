// The shipped pictures and animation sets: every file the game may load
// parses, and the names that content files give for pictures exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/render/PictureLoader.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The environment variable wins over the path built in at compile time, so one test binary can
// check another content tree. A variable that is set but empty counts as unset.
std::string ContentRoot() {
  if (const char* e = std::getenv("QM_CONTENT_DIR"); e && *e) return e;
  return QM_CONTENT_DIR;
}

// Searches all levels below dir. The extension includes its dot, as path::extension() returns it
// (".px"). A missing directory gives an empty list instead of an exception from the iterator, so a
// caller must assert that the list is not empty or its loop would pass without checking a file.
std::vector<fs::path> FilesUnder(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  return out;
}

// A picture by content path ("Sprites/Tiles/Grass"), the way the renderer
// finds it; fails the test when it is missing or does not parse.
std::optional<Picture> LoadContent(const std::string& path) {
  std::optional<std::string> file = PictureLoader::Resolve(ContentRoot(), path);
  if (!file) {
    // ASSERT macros need a function that returns void, so the failure is recorded here and nullopt
    // returned. Callers just skip the picture, since the test has already failed.
    ADD_FAILURE() << "no picture for '" << path << "'";
    return std::nullopt;
  }
  std::string error;
  std::optional<Picture> p = PictureLoader::LoadFile(*file, &error);
  if (!p) ADD_FAILURE() << *file << ": " << error;
  return p;
}

// With exceptions off, a missing or malformed file yields a discarded value, for which is_object()
// is false. Callers test that before they look up keys.
nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(ContentArt, EveryPixelArtFileParses) {
  const std::vector<fs::path> files = FilesUnder(fs::path(ContentRoot()) / "Sprites", ".px");
  ASSERT_FALSE(files.empty()) << "no pictures under " << ContentRoot() << "/Sprites";
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    std::string error;
    std::optional<Picture> p = PictureLoader::LoadFile(f.string(), &error);
    ASSERT_TRUE(p) << error;
    const Picture& pic = *p;
    EXPECT_GT(pic.width, 0);
    // A nine-slice border must leave a middle to stretch.
    EXPECT_LT(pic.border[0] + pic.border[2], pic.FrameWidth());
    // Borders 1 and 3 share the height, as 0 and 2 share the width of one frame. The comparison is
    // strict: borders of 8 and 8 on a picture 16 high fail, because no row is left between them.
    EXPECT_LT(pic.border[1] + pic.border[3], pic.height);
  }
}

TEST(ContentArt, AnimationSetsCoverEveryPlayerStateWithExistingFrames) {
  const std::vector<fs::path> sets = FilesUnder(fs::path(ContentRoot()) / "Animations", ".json");
  ASSERT_FALSE(sets.empty());
  for (const fs::path& f : sets) {
    SCOPED_TRACE(f.string());
    const nlohmann::json doc = ReadJson(f);
    ASSERT_TRUE(doc.is_object()) << "not a JSON object";
    EXPECT_EQ(doc.value("parameter", ""), "State");
    ASSERT_TRUE(doc.contains("clips") && doc["clips"].is_array());
    // Gathers the state of each clip. A failed insert shows a duplicate, and the comparison after
    // the loop shows a missing or unknown state; a clip without a state adds -1, which fails there
    // too.
    std::set<int> states;
    for (const nlohmann::json& clip : doc["clips"]) {
      const std::string sprite = clip.value("sprite", "");
      SCOPED_TRACE(sprite);
      const int state = clip.value("state", -1);
      EXPECT_TRUE(states.insert(state).second) << "state " << state << " has two clips";
      EXPECT_FALSE(clip.value("name", "").empty());
      EXPECT_GT(clip.value("fps", 0.0), 0.0);
      // Asks for the key itself because a default of false would hide a clip that leaves it out.
      EXPECT_TRUE(clip.contains("loop") && clip["loop"].is_boolean());
      // The defaults are values that the checks below reject, so an absent key is reported as a
      // failure: -1 is below 0, and a count of 0 is below 1.
      const int first = clip.value("first", -1);
      const int count = clip.value("count", 0);
      std::optional<Picture> p = LoadContent(sprite);
      if (!p) continue;
      EXPECT_GE(first, 0);
      EXPECT_GE(count, 1);
      // Frames count from 0, so a clip uses first to first + count - 1. On a sheet of 4 frames,
      // first 2 with count 2 gives 4 and passes; count 3 gives 5 and fails.
      EXPECT_LE(first + count, p->frameCount) << "the clip runs past the sheet's last frame";
    }
    // PlayerState: Idle, Moving, InAir, Stunned, Dead.
    EXPECT_EQ(states, (std::set<int>{0, 1, 2, 3, 4}));
  }
}

TEST(ContentArt, EveryCharacterLookHasAnAnimationSetWithOneFrameSize) {
  const nlohmann::json game = ReadJson(fs::path(ContentRoot()) / "Game.json");
  ASSERT_TRUE(game.is_object() && game.contains("looks"));
  for (const nlohmann::json& look : game["looks"]) {
    const std::string name = look.get<std::string>();
    SCOPED_TRACE(name);
    const nlohmann::json doc = ReadJson(fs::path(ContentRoot()) / "Animations" / (name + ".json"));
    ASSERT_TRUE(doc.is_object()) << "no animation set for this look";
    // Switching clips must not make the character jump: every sheet of a
    // look shares the frame size and pivot.
    std::set<std::pair<int, int>> sizes;
    for (const nlohmann::json& clip : doc["clips"]) {
      std::optional<Picture> p = LoadContent(clip.value("sprite", ""));
      if (!p) continue;
      sizes.insert({p->FrameWidth(), p->height});
      // Exact comparison works for the pivot because 0.5 has an exact binary form.
      EXPECT_EQ(p->pivot.x, 0.5f);
      EXPECT_EQ(p->pivot.y, 0.5f);
    }
    // One entry means that all loaded sheets agree; 32x32 beside 32x48 would make two. If no sheet
    // loaded the set is empty, which fails as well.
    EXPECT_EQ(sizes.size(), 1u);
  }
}

TEST(ContentArt, MapTilesAreOpaqueSquaresAndGrassSitsOnDirt) {
  const nlohmann::json game = ReadJson(fs::path(ContentRoot()) / "Game.json");
  ASSERT_TRUE(game.is_object() && game.contains("tiles"));
  for (const nlohmann::json& t : game["tiles"]) {
    const std::string name = t.get<std::string>();
    SCOPED_TRACE(name);
    std::optional<Picture> p = LoadContent("Sprites/Tiles/" + name);
    if (!p) continue;
    EXPECT_EQ(p->width, 16);
    EXPECT_EQ(p->height, 16);
    // The wooden platform leaves nothing see-through either: characters
    // stand on the whole cell.
    int holes = 0;
    // Each comparison adds 0 or 1, so even an alpha of 254 counts as a hole. Summing gives one
    // failure per tile with the total, not one for each pixel.
    for (const Color32& c : p->pixels) holes += c.a != 255;
    EXPECT_EQ(holes, 0);
  }
  std::optional<Picture> grass = LoadContent("Sprites/Tiles/Grass");
  std::optional<Picture> dirt = LoadContent("Sprites/Tiles/Dirt");
  // Both pictures are dereferenced below, so a missing one has to end the test here.
  ASSERT_TRUE(grass && dirt);
  // Grass's soil is Dirt's texture, so the seam between the two vanishes.
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(grass->At(x, y), dirt->At(x, y)) << "at " << x << "," << y;
}

TEST(ContentArt, PicturesNamedByOtherContentExist) {
  const fs::path root(ContentRoot());
  const nlohmann::json spells = ReadJson(root / "Spells.json");
  if (spells.is_object() && spells.contains("spells"))
    for (const nlohmann::json& s : spells["spells"]) {
      SCOPED_TRACE(s.value("spellName", ""));
      // A spell may go without an icon, but one it names must load. The result is dropped because
      // LoadContent records the failure itself.
      if (s.contains("icon")) LoadContent(s["icon"].get<std::string>());
    }
  const nlohmann::json game = ReadJson(root / "Game.json");
  if (game.is_object() && game.contains("projectiles"))
    for (auto& [name, proj] : game["projectiles"].items()) {
      SCOPED_TRACE(name);
      LoadContent(proj.value("sprite", ""));
    }
}

}  // namespace
}  // namespace qm
