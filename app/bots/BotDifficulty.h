// How well a bot plays: how long it takes to notice things, how carefully
// it lines up a shot, and how much it values its own health.
#pragma once

#include <optional>
#include <string_view>

namespace qm {

struct BotDifficulty {
  float reactionTime = 0.25f;  // seconds between two looks at the match
  float aimError = 0.3f;       // world units a shot's height may be misjudged by
  float caution = 0.5f;        // 0..1: goes for health earlier, dodges more, keeps off edges

  // "easy", "normal" or "hard"; none for any other name.
  static std::optional<BotDifficulty> Named(std::string_view name);
};

}  // namespace qm
