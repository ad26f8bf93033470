/*
 * Keeps two tables under one mutex: which home holds each room code, and how loaded each home is.
 * A code is claimed, then opened by its home, then released; a claim left unopened has no timer
 * and is dropped by the first Claim, Open or Find that meets it after the grace. The pending count
 * of a load record goes up with a claim and down when that claim is opened, released or lapses, so
 * PickHome weighs rooms that are still on their way.
 */
#include "platform/multiplayer/RoomDirectory.h"

#include <algorithm>

namespace qm {

std::string Describe(const RoomHome& home) {
  std::string s = (home.host.empty() ? std::string("*") : home.host) + ":" + std::to_string(home.port);
  if (home.webPort) s += " (web " + std::to_string(home.webPort) + ")";
  return s;
}

LocalRoomDirectory::Load* LocalRoomDirectory::LoadOf(const RoomHome& home) {
  for (auto& l : loads_)
    if (l.home == home) return &l;
  return nullptr;
}

// The caller holds mu_ and must not use the iterator after true, since the entry is erased. With a
// grace of 15 s, a claim 14.9 s old stays and one exactly 15 s old goes.
bool LocalRoomDirectory::Lapsed(std::map<std::string, Entry, std::less<>>::iterator it, Clock::time_point now) {
  if (it->second.open || now - it->second.claimedAt < grace_) return false;
  if (Load* l = LoadOf(it->second.home); l && l->pending > 0) l->pending--;
  codes_.erase(it);
  return true;
}

void LocalRoomDirectory::AddHome(const RoomHome& home) {
  std::lock_guard lock(mu_);
  if (!LoadOf(home)) loads_.push_back({home});
}

RoomDirectory::Status LocalRoomDirectory::Claim(std::string_view code, const RoomHome& home) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  auto it = codes_.find(code);
  if (it != codes_.end() && !Lapsed(it, now)) return Status::Taken;
  // emplace never overwrites, so this relies on Lapsed having erased the old entry first.
  codes_.emplace(std::string(code), Entry{home, false, now});
  if (Load* l = LoadOf(home)) l->pending++;
  return Status::Ok;
}

RoomDirectory::Status LocalRoomDirectory::Open(std::string_view code, const RoomHome& home) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end() || Lapsed(it, Clock::now())) {
    codes_.emplace(std::string(code), Entry{home, true, Clock::now()});
    return Status::Ok;
  }
  if (!(it->second.home == home)) return Status::Taken;
  // Only the first Open of a claim lowers the pending count; a repeated one by the same home
  // changes nothing.
  if (!it->second.open)
    if (Load* l = LoadOf(home); l && l->pending > 0) l->pending--;
  it->second.open = true;
  return Status::Ok;
}

void LocalRoomDirectory::Release(std::string_view code, const RoomHome& home) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end() || !(it->second.home == home)) return;
  if (!it->second.open)
    if (Load* l = LoadOf(home); l && l->pending > 0) l->pending--;
  codes_.erase(it);
}

RoomDirectory::Found LocalRoomDirectory::Find(std::string_view code) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end() || Lapsed(it, Clock::now())) return {};
  return {Status::Ok, it->second.home, !it->second.open};
}

std::optional<RoomHome> LocalRoomDirectory::PickHome(const RoomHome& self) {
  std::lock_guard lock(mu_);
  const Load* best = nullptr;
  auto weight = [](const Load& l) { return l.rooms + l.pending; };
  // Equal weights go to the home with fewer members, and a full tie to the one added first.
  for (const auto& l : loads_)
    if (!best || weight(l) < weight(*best) || (weight(l) == weight(*best) && l.members < best->members)) best = &l;
  if (!best) return self;
  // With a spread of 2 and a best weight of 3, a home at 5 keeps the room and one at 6 sends it
  // away. A home that was not added does not keep it while others are listed.
  if (const Load* mine = LoadOf(self); mine && (mine == best || weight(*mine) <= weight(*best) + spread_)) return self;
  return best->home;
}

void LocalRoomDirectory::ReportLoad(const RoomHome& home, std::size_t rooms, std::size_t members) {
  std::lock_guard lock(mu_);
  if (Load* l = LoadOf(home)) {
    l->rooms = rooms;
    l->members = members;
  }
}

void LocalRoomDirectory::Withdraw(const RoomHome& home) {
  std::lock_guard lock(mu_);
  std::erase_if(codes_, [&home](const auto& kv) { return kv.second.home == home; });
  std::erase_if(loads_, [&home](const Load& l) { return l.home == home; });
}

std::size_t LocalRoomDirectory::CodeCount() const {
  std::lock_guard lock(mu_);
  return codes_.size();
}

}  // namespace qm
