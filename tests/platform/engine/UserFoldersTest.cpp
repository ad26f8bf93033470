/*
 * Checks UserFolder against an environment handed in as a lookup function, so the variables come
 * from the test and not from the machine. One table walks the order of choice: an absolute XDG
 * path for the kind asked, then HOME, then the temporary directory. The other two tests swap the
 * application identity, which is shared by the process and gives the folder its last part. They
 * save it first and put it back at the end, because the table expects the name the process started
 * with.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/engine/UserFolders.h"

namespace qm {
namespace {

TEST(UserFolder, FollowsTheDesktopConventionAndIgnoresARelativeXdgPath) {
  // Expected where neither an absolute XDG path nor a non-empty HOME is given.
  const std::string temp = (std::filesystem::temp_directory_path() / "quillmarch").string();
  struct Case {
    const char* name;
    UserFolderKind kind;
    std::map<std::string, std::string> env;
    std::string expected;
  } cases[] = {
      {"config: xdg", UserFolderKind::Config, {{"XDG_CONFIG_HOME", "/x/c"}, {"HOME", "/h"}}, "/x/c/quillmarch"},
      {"cache: xdg", UserFolderKind::Cache, {{"XDG_CACHE_HOME", "/x/k"}, {"HOME", "/h"}}, "/x/k/quillmarch"},
      {"state: xdg", UserFolderKind::State, {{"XDG_STATE_HOME", "/x/s"}, {"HOME", "/h"}}, "/x/s/quillmarch"},
      {"config: home", UserFolderKind::Config, {{"HOME", "/h"}}, "/h/.config/quillmarch"},
      {"cache: home", UserFolderKind::Cache, {{"HOME", "/h"}}, "/h/.cache/quillmarch"},
      {"state: home", UserFolderKind::State, {{"HOME", "/h"}}, "/h/.local/state/quillmarch"},
      {"config: relative xdg", UserFolderKind::Config, {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.config/quillmarch"},
      {"cache: relative xdg", UserFolderKind::Cache, {{"XDG_CACHE_HOME", "./rel"}, {"HOME", "/h"}},
       "/h/.cache/quillmarch"},
      {"state: relative xdg", UserFolderKind::State, {{"XDG_STATE_HOME", "rel/s"}, {"HOME", "/h"}},
       "/h/.local/state/quillmarch"},
      {"empty xdg", UserFolderKind::Cache, {{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache/quillmarch"},
      {"another kind's xdg", UserFolderKind::Config, {{"XDG_CACHE_HOME", "/x/k"}, {"HOME", "/h"}},
       "/h/.config/quillmarch"},
      {"no home", UserFolderKind::State, {}, temp},
      {"empty home, relative xdg", UserFolderKind::Config, {{"XDG_CONFIG_HOME", "rel"}, {"HOME", ""}}, temp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Absent variables give nullptr and empty ones give "", so the table can tell unset from set
    // but empty. The pointer stays valid because the case outlives the call.
    const EnvLookup env = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(UserFolder(c.kind, env), c.expected);
  }
}

TEST(UserFolder, NamesTheFolderAfterTheApplication) {
  const AppIdentity before = Application();
  SetApplication({"other", "Other"});
  const EnvLookup env = [](const char* name) -> const char* { return std::string(name) == "HOME" ? "/h" : nullptr; };
  EXPECT_EQ(UserFolder(UserFolderKind::Cache, env), "/h/.cache/other");
  SetApplication(before);
  EXPECT_EQ(UserFolder(UserFolderKind::Cache, env), "/h/.cache/quillmarch");
}

TEST(UserFolder, AProgramThatHasNotNamedItselfStopsBeforeUsingAFolder) {
  const AppIdentity before = Application();
  SetApplication({});
  const EnvLookup env = [](const char* name) -> const char* { return std::string(name) == "HOME" ? "/h" : nullptr; };
  // The death check runs the call in a child process, so this one survives to try the next kind
  // and restore the identity below.
  for (UserFolderKind kind : {UserFolderKind::Config, UserFolderKind::Cache, UserFolderKind::State})
    EXPECT_DEATH(UserFolder(kind, env), "before the program named itself");
  SetApplication(before);
}

}  // namespace
}  // namespace qm
