// The settings text itself, as a player may have edited it: what Parse
// refuses, and what Serialize writes for values that came from outside.
#include <gtest/gtest.h>

#include "platform/settings/Settings.h"

namespace qm {
namespace {

TEST(SettingsText, ValuesOutsideTheirKindsRangeMakeTheFileUnreadable) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case refused[] = {
      {"a float beyond float's range", R"({"Volume": 1e39})"},
      {"an integer beyond 32 bits", R"({"todayClick": 2147483648})"},
      {"a value of no stored kind", R"({"Volume": true})"},
      {"not an object", R"([1, 2])"},
      {"cut short", R"({"PlayerName": "Ann")"},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(Settings::Parse(k.text).has_value());
  }
  auto ok = Settings::Parse(R"({"Volume": 3.4e38, "todayClick": -2147483648})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::get<std::int32_t>(ok->at("todayClick")), INT32_MIN);
}

TEST(SettingsText, AStringThatIsNotUtf8IsSavedReplacedNotThrown) {
  Settings::Values v{{"PlayerName", std::string("Ann\xff\xfe")}};
  const std::string text = Settings::Serialize(v);
  auto back = Settings::Parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<std::string>(back->at("PlayerName")).rfind("Ann", 0), 0u);
}

}  // namespace
}  // namespace qm
