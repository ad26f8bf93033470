/*
 * Turns an exact, lower-case name into a preset; harder presets react sooner, misjudge less and
 * are more cautious.
 */
#include "app/bots/BotDifficulty.h"

namespace qm {

std::optional<BotDifficulty> BotDifficulty::Named(std::string_view name) {
  if (name == "easy") return BotDifficulty{0.45f, 0.7f, 0.2f};
  if (name == "normal") return BotDifficulty{0.25f, 0.3f, 0.5f};
  if (name == "hard") return BotDifficulty{0.12f, 0.1f, 0.8f};
  return std::nullopt;
}

}  // namespace qm
