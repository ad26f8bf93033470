/*
 * Checks which folder cached files go to and what sharing does on a desktop. The folder cases
 * change environment variables through a guard that restores them. The sharing cases put a lambda
 * in place of the clipboard, then compare the copied text, the notice to the player and the log
 * lines that one Share call produces.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/share/CacheFolder.h"
#include "platform/share/DesktopShareSheet.h"

namespace qm {
namespace {

// Sets an environment variable for one scope, then puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string because the setenv below may invalidate the pointer from getenv. A
    // variable that was not set leaves old_ empty, and the destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CacheFolder, FollowsTheDesktopConventionWithAnOverrideFirst) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    const char* override_;
    const char* expected;
  } cases[] = {
      {"xdg", "/x/cache", "/home/p", "", "/x/cache/quillmarch"},
      {"home", nullptr, "/home/p", "", "/home/p/.cache/quillmarch"},
      {"relative xdg is ignored", "rel/cache", "/home/p", "", "/home/p/.cache/quillmarch"},
      {"override", "/x/cache", "/home/p", "/data/c", "/data/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both guards end with the loop pass, so no case sees the variables of the one before.
    EnvVar xdg("XDG_CACHE_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    EXPECT_EQ(CacheFolder::DefaultPath(c.override_), c.expected);
  }
  EXPECT_EQ(CacheFolder("/c/q").File("shared img.png"), "/c/q/shared img.png");
}

TEST(DesktopShareSheet, CopiesTheTextTellsThePlayerAndLogsWhereThePictureIs) {
  World w{WorldConfig{"t", 1, nullptr}};
  World::Scope scope(w);
  struct Case {
    const char* name;
    bool clipboard;
    std::string notice;
  } cases[] = {
      {"clipboard", true, DesktopShareSheet::CopiedNotice("/c/shared img.png")},
      {"no clipboard", false, DesktopShareSheet::NotCopiedNotice("/c/shared img.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one world, and lines left from the first could satisfy the checks of the
    // second.
    w.GetLog().ClearLines();
    DesktopShareSheet sheet;
    std::string copied, notice;
    sheet.copyToClipboard = [&](const std::string& text) {
      copied = text;
      // The result tells the sheet whether the copy worked, which decides the notice and the log
      // wording.
      return c.clipboard;
    };
    sheet.onNotice.Subscribe([&](const std::string& n) { notice = n; });
    sheet.Share({"/c/shared img.png", "Quillmarch", "come play"});
    EXPECT_EQ(copied, "come play");
    EXPECT_EQ(notice, c.notice);
    EXPECT_TRUE(w.GetLog().Contains("Share: the screenshot is at /c/shared img.png"));
    EXPECT_TRUE(w.GetLog().Contains(c.clipboard ? "on the clipboard" : "no clipboard"));
  }
}

}  // namespace
}  // namespace qm
