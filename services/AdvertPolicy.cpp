/*
 * Builds the policy from a run's flags, where the first flag that applies gives the reason, and
 * finds the world's own policy or one shared default.
 */
#include "services/AdvertPolicy.h"

#include <ctime>

#include "platform/engine/World.h"

namespace qm {

AdvertPolicy AdvertPolicy::Off(std::string why) {
  AdvertPolicy p;
  p.enabled = false;
  p.reason = std::move(why);
  return p;
}

AdvertPolicy AdvertPolicy::ForRun(bool headless, bool bot, bool noAds) {
  if (noAds) return Off("--no-ads");
  if (headless) return Off("headless run");
  if (bot) return Off("bot run");
  return {};
}

std::int32_t AdvertPolicy::Today() const { return today ? today() : LocalDay(); }

std::int32_t AdvertPolicy::LocalDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 100, 0 and 9 give 20000109.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

const AdvertPolicy& AdvertPolicy::Of(World& world) {
  static const AdvertPolicy kDefault;
  const AdvertPolicy* p = world.GetService<AdvertPolicy>();
  return p ? *p : kDefault;
}

}  // namespace qm
