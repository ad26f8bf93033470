/*
 * Checks loading text by a path without extension and listing a folder, using real files on disk.
 * The fixture builds a small tree in the temporary folder before each test and deletes it
 * afterwards. Its Log collects the error lines that the tests count and compare.
 */
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/Log.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class ContentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("qm-res-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "Maps");
    Write("Maps/Towers.json", R"({"tiles":[]})");
    Write("Maps/Arena.json", "{}");
    Write("Maps/Pit.txt", "pit");
    // A dot file that List has to leave out: the expected listing holds three names only.
    Write("Maps/.hidden.json", "x");
    Write("secret.txt", "outside");
  }
  void TearDown() override { fs::remove_all(root); }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root / rel) << text;
  }
  fs::path root;
  Log log{"t"};
};

TEST_F(ContentFolder, LoadsTextByPathWithoutExtension) {
  Resources r(root.string());
  auto text = r.LoadText("Maps/Towers", &log);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"tiles":[]})");
  EXPECT_EQ(r.LoadText("Maps/Pit", &log).value_or(""), "pit");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ContentFolder, ListsAFolderByNameInStableOrder) {
  Resources r(root.string());
  EXPECT_EQ(r.List("Maps", &log), (std::vector<std::string>{"Arena", "Pit", "Towers"}));
}

TEST_F(ContentFolder, MissingResourceGivesOneErrorLineNamingIt) {
  Resources r(root.string());
  EXPECT_FALSE(r.LoadText("Maps/Nowhere", &log));
  EXPECT_TRUE(r.List("Sounds", &log).empty());
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0].text, "The resource 'Maps/Nowhere' cannot be found.");
  EXPECT_EQ(log.Lines()[1].text, "The resource folder 'Sounds' cannot be found.");
}

TEST_F(ContentFolder, PathsThatLeaveTheRootAreNotResources) {
  // The root is Maps here, so secret.txt does exist one level above it, and a path that climbed
  // out would find it.
  Resources r((root / "Maps").string());
  for (const char* p : {"../secret", "/etc/passwd", "Maps/../../secret", "..\\secret"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(r.LoadText(p, &log));
  }
}

}  // namespace
}  // namespace qm
