/*
 * Exercises a settings store kept in one JSON file: typed values, recovery from unreadable text,
 * and saves that write a temporary file and rename it into place. Tests often open another
 * Settings on the same path to see what reached the disk, since the first one also holds its
 * values in memory. The failAt hook is called with the step of a save and can make that step fail
 * or run other code in the middle of the save.
 */
#include "platform/settings/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/Log.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qm-set-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is removed but not created, so the first save of a test also has to make the
    // folder.
    fs::remove_all(dir);
    path = (dir / "settings.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  // Counts the names that begin with settings.json.tmp, to show that a finished or failed save
  // leaves none behind.
  int TemporaryFiles() const {
    int n = 0;
    // With an error_code the iterator comes out empty for a missing folder instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().filename().string().rfind("settings.json.tmp", 0) == 0) ++n;
    return n;
  }
  fs::path dir;
  std::string path;
  Log log{"t"};
};

TEST_F(SettingsFile, ValuesSurviveARestartWithTheirKinds) {
  {
    Settings s(path, &log);
    EXPECT_FALSE(s.HasKey("PlayerName"));
    EXPECT_TRUE(s.SetString("PlayerName", "Wizard \"7\" ✨"));
    EXPECT_TRUE(s.SetFloat("Volume", 0.35f));
    EXPECT_TRUE(s.SetInt("todayClick", -3));
  }
  // The first Settings is destroyed by now, so these values can only come from the file.
  Settings s(path, &log);
  EXPECT_EQ(s.GetString("PlayerName"), "Wizard \"7\" ✨");
  EXPECT_FLOAT_EQ(s.GetFloat("Volume"), 0.35f);
  EXPECT_EQ(s.GetInt("todayClick"), -3);
  // another kind reads as the default
  EXPECT_EQ(s.GetInt("Volume", 9), 9);
  EXPECT_EQ(s.GetString("todayClick", "d"), "d");
  EXPECT_FLOAT_EQ(s.GetFloat("Missing", 1.5f), 1.5f);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(SettingsFile, CorruptFileGivesDefaultsAndIsKeptBesideIt) {
  // Broken JSON, a top level that is not an object, and an object with a value of no stored kind
  // must all end the same way.
  for (const char* bad : {"{not json", "[1,2]", R"({"a":{"nested":1}})"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the text is in the file before
    // Settings reads it.
    std::ofstream(path) << bad;
    Log l{"t"};
    Settings s(path, &l);
    EXPECT_FALSE(s.HasKey("a"));
    ASSERT_EQ(l.Lines().size(), 1u);
    EXPECT_EQ(l.Lines()[0].level, LogLevel::Error);
    std::ifstream kept(path + ".corrupt");
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, bad);
    // A bad file does not block later saves: the next one writes a file that a new Settings can
    // read.
    EXPECT_TRUE(s.SetInt("a", 1));
    EXPECT_EQ(Settings(path, &l).GetInt("a"), 1);
  }
}

TEST_F(SettingsFile, ASecondCorruptFileDoesNotOverwriteTheFirstKeptOne) {
  fs::create_directories(dir);
  std::ofstream(path) << "bad one";
  { Settings s(path, &log); }
  // The name .corrupt is taken by the first bad file, so the second must go to .corrupt.1.
  std::ofstream(path) << "bad two";
  { Settings s(path, &log); }
  EXPECT_TRUE(fs::exists(path + ".corrupt"));
  EXPECT_TRUE(fs::exists(path + ".corrupt.1"));
}

TEST_F(SettingsFile, AFailureAtAnyStepOfASaveLeavesTheOldOrTheNewValue) {
  using Step = Settings::SaveStep;
  struct Case {
    Step step;
    const char* name;
    int expectOnDisk;  // the folder sync fails after the rename: the new value is in place
  };
  const Case cases[] = {{Step::OpenTemp, "open", 1},
                        {Step::WriteTemp, "write", 1},
                        {Step::SyncTemp, "fsync", 1},
                        {Step::Rename, "rename", 1},
                        {Step::SyncFolder, "folder fsync", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    Log l{"t"};
    Settings s(path, &l);
    // Saved before the hook is set, so 1 is on disk when the second save is made to fail.
    ASSERT_TRUE(s.SetInt("todayClick", 1));
    s.failAt = [&](Step st) { return st == c.step; };
    // False means that a step failed, not that the old value is still on disk: after a failed
    // folder sync the file already holds 2.
    EXPECT_FALSE(s.SetInt("todayClick", 2));
    EXPECT_EQ(s.GetInt("todayClick"), 2);  // the running game keeps the new value
    EXPECT_EQ(l.Lines().size(), 1u);
    EXPECT_EQ(TemporaryFiles(), 0);
    Settings reloaded(path, &l);
    EXPECT_EQ(reloaded.GetInt("todayClick"), c.expectOnDisk);
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
  }
}

// A second program saves the same file while the first is between writing
// its temporary file and putting it in place.
TEST_F(SettingsFile, TwoProgramsSavingOneFileAtOnceEachPutTheirWholeFileInPlace) {
  Settings first(path, &log), second(path, &log);
  ASSERT_TRUE(second.SetString("PlayerName", "Second"));
  // The hook runs when first has written its temporary file but not yet renamed it, so the whole
  // save of second happens inside that of first. Returning false lets first go on. With one shared
  // temporary name, second would have replaced or moved away the file first is about to rename.
  first.failAt = [&](Settings::SaveStep st) {
    if (st == Settings::SaveStep::SyncTemp) {
      EXPECT_TRUE(second.SetInt("todayClick", 7));
    }
    return false;
  };
  EXPECT_TRUE(first.SetString("PlayerName", "First"));
  EXPECT_TRUE(log.Lines().empty());
  Settings reloaded(path, &log);
  EXPECT_EQ(reloaded.GetString("PlayerName"), "First");  // the last one in place wins, whole
  // The file is replaced, not merged: first never loaded the 7 that second saved, so its rename
  // drops the key.
  EXPECT_FALSE(reloaded.HasKey("todayClick"));
  EXPECT_EQ(TemporaryFiles(), 0);
}

// A save that crashed between writing and renaming leaves its temporary
// file; the next start removes it only when its process is surely gone.
TEST_F(SettingsFile, LeftoversOfCrashedSavesAreRemovedAtStart) {
  fs::create_directories(dir);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    std::string name;
    bool old, removed;
  };
  const std::string self = std::to_string(::getpid());
  // No process can have this pid: it is past the kernel's largest.
  const std::string gone = "99999999";
  // A file is removed only if it has the settings prefix and a numeric process id, that process is
  // gone and the file is old. Just the first row meets all of these; each other row misses one.
  const std::vector<Case> cases = {
      {"settings.json.tmp." + gone + ".1", true, true},
      {"settings.json.tmp." + gone + ".2", false, false},  // maybe a save of another container, still running
      {"settings.json.tmp." + self + ".1", true, false},   // a live process's save
      {"settings.json.tmp.notapid", true, false},
      {"other.json.tmp." + gone + ".1", true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "{";
    if (c.old) fs::last_write_time(dir / c.name, old);
  }
  // Opening the store does the removal; no save is needed.
  Settings s(path, &log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SettingsPath, DataDirOverrideWins) {
  EXPECT_EQ(Settings::DefaultPath("/tmp/qm-portable"), "/tmp/qm-portable/settings.json");
}

}  // namespace
}  // namespace qm
