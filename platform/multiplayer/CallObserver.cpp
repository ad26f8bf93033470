/*
 * Keeps the tallies of remote calls: Add folds a call into a running digest, DigestAt recovers a
 * recent earlier one, and the two free functions attach tallies to a client and read them back.
 */
#include "platform/multiplayer/CallObserver.h"

#include <memory>

#include "platform/multiplayer/NetClient.h"

namespace qm {

void CallTally::Add(std::int32_t view, std::string_view method, const NetArgs& args) {
  // FNV-1a over the call, folded into a digest that depends on the order.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(static_cast<std::uint32_t>(view) >> (8 * i)));
  for (char c : method) mix(static_cast<std::uint8_t>(c));
  for (const NetValue& a : args) mix(static_cast<std::uint8_t>(a.index() + 1));
  // Saved before count moves on, so the slot holds the digest of the first count calls.
  earlier_[count % kHistory] = digest;
  digest = digest * 0x9E3779B97F4A7C15ull + h;
  ++count;
}

std::optional<std::uint64_t> CallTally::DigestAt(std::uint64_t n) const {
  if (n == count) return digest;
  // With count at 40, n = 8 is the oldest still kept: slot 8 is next overwritten by the call that
  // makes count 41.
  if (n > count || count - n > kHistory) return std::nullopt;
  return earlier_[n % kHistory];
}

CallTallies& InstallCallTallies(NetClient& net) {
  auto tallies = std::make_unique<CallTallies>();
  // Taken before the move, which leaves tallies null.
  CallTallies& ref = *tallies;
  net.SetCallObserver(std::move(tallies));
  return ref;
}

const CallCounters& TalliesOf(const NetClient& net) {
  static const CallCounters none;
  const auto* t = dynamic_cast<const CallTallies*>(net.Observer());
  return t ? t->Counts() : none;
}

}  // namespace qm
