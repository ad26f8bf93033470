// Whether this run may show adverts at all, and what day it is for the
// daily count. A world service set by the program: adverts are off in
// headless and bot runs and with --no-ads. Without one, adverts are on and
// the day comes from the local clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qm {

class World;

class AdvertPolicy {
 public:
  AdvertPolicy() = default;
  static AdvertPolicy Off(std::string reason);
  // The policy of a run of the game from its flags.
  static AdvertPolicy ForRun(bool headless, bool bot, bool noAds);

  bool enabled = true;
  std::string reason;  // why they are off, for the log
  // The local date as yyyymmdd; empty: the system clock.
  std::function<std::int32_t()> today;

  std::int32_t Today() const;
  static std::int32_t LocalDay();
  // The world's policy, or the default.
  static const AdvertPolicy& Of(World& world);
};

}  // namespace qm
