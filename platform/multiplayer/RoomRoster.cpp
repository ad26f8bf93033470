/*
 * Holds the client's picture of its room, with the members in a vector sorted by actor number so
 * that lookup, insertion and removal share one binary search. Enter replaces the whole picture
 * from a Joined message, and the smaller calls then change it in place until Clear. The second
 * half turns a seat ticket into one line of text and back.
 */
#include "platform/multiplayer/RoomRoster.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace {
auto ByActor() {
  return [](const RoomMember& m, std::int32_t a) { return m.actorNumber < a; };
}
}  // namespace

void RoomRoster::Enter(const msg::Joined& j, double now) {
  inRoom_ = true;
  roomName_ = j.room;
  maxPlayers_ = j.maxPlayers;
  localActor_ = j.localActor;
  masterActor_ = j.master;
  members_.clear();
  // The server sends the time a seat has left, which becomes an end on the client's clock: at now
  // 100 with 15000 ms left it ends at 115.
  for (auto& mi : j.members)
    members_.push_back({mi.actor, CleanName(mi.name), mi.actor == j.localActor, mi.userId, mi.inactive,
                        mi.inactive ? now + mi.msLeft / 1000.0 : 0});
  std::sort(members_.begin(), members_.end(),
            [](const RoomMember& a, const RoomMember& b) { return a.actorNumber < b.actorNumber; });
  props_ = j.props;
}

void RoomRoster::Clear() {
  inRoom_ = false;
  members_.clear();
  props_.clear();
  roomName_.clear();
  localActor_ = masterActor_ = 0;
  maxPlayers_ = 0;
}

const RoomMember* RoomRoster::FindMember(std::int32_t actor) const {
  if (actor == 0) return nullptr;
  auto it = std::lower_bound(members_.begin(), members_.end(), actor, ByActor());
  return it != members_.end() && it->actorNumber == actor ? &*it : nullptr;
}

RoomMember* RoomRoster::FindMember(std::int32_t actor) {
  // The cast is allowed because the roster itself is not const in this overload.
  return const_cast<RoomMember*>(std::as_const(*this).FindMember(actor));
}

std::size_t RoomRoster::InactiveCount() const {
  return static_cast<std::size_t>(std::count_if(members_.begin(), members_.end(), [](const RoomMember& m) { return m.inactive; }));
}

// The returned reference holds only until the members next change. A number already present is not
// looked for.
const RoomMember& RoomRoster::Add(RoomMember m) {
  auto pos = std::lower_bound(members_.begin(), members_.end(), m.actorNumber, ByActor());
  return *members_.insert(pos, std::move(m));
}

// `gone` is written only when true is returned.
bool RoomRoster::Remove(std::int32_t actor, RoomMember& gone) {
  auto it = std::lower_bound(members_.begin(), members_.end(), actor, ByActor());
  if (actor == 0 || it == members_.end() || it->actorNumber != actor) return false;
  gone = std::move(*it);
  members_.erase(it);
  return true;
}

const NetValue* RoomRoster::Property(std::string_view key) const {
  auto it = props_.find(key);
  return it == props_.end() ? nullptr : &it->second;
}

}  // namespace qm

namespace qm {

// "ACTOR TOKEN ROOM": the room last, since a room name may hold spaces.
std::string SeatTicket::Encode() const { return std::to_string(actor) + " " + token + " " + room; }

// Splits at the first two spaces: "3 ab12 My Room" gives actor 3, token ab12 and room "My Room".
std::optional<SeatTicket> SeatTicket::Decode(std::string_view line) {
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  const std::string_view actor = line.substr(0, sp1), token = line.substr(sp1 + 1, sp2 - sp1 - 1);
  SeatTicket t;
  t.room = std::string(line.substr(sp2 + 1));
  // Five digits at most, so the sum below cannot overflow before the range check.
  if (actor.empty() || actor.size() > 5) return std::nullopt;
  for (char c : actor) {
    if (c < '0' || c > '9') return std::nullopt;
    t.actor = t.actor * 10 + (c - '0');
  }
  if (t.actor < 1 || t.actor > kMaxActor) return std::nullopt;
  if (token.empty() || token.size() > kMaxSeatTokenBytes) return std::nullopt;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  t.token = std::string(token);
  // A name that CleanName would alter was not written from a cleaned one, so the line is no
  // ticket.
  if (t.room.empty() || t.room.size() > kMaxNameBytes || CleanName(t.room) != t.room) return std::nullopt;
  return t;
}

}  // namespace qm
