// The room the client is in as the server last described it: its name and
// size, the members by ascending actor number, the master client and the
// room properties. Changed only by what the server sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"

namespace qm {

class RoomRoster {
 public:
  bool InRoom() const { return inRoom_; }
  // `now`: the client's clock, for the seats' ends.
  void Enter(const msg::Joined& j, double now);
  void Clear();

  const std::string& RoomName() const { return roomName_; }
  int MaxPlayers() const { return maxPlayers_; }
  const std::vector<RoomMember>& Members() const { return members_; }
  const RoomMember* FindMember(std::int32_t actor) const;
  RoomMember* FindMember(std::int32_t actor);
  std::int32_t LocalActor() const { return localActor_; }
  std::int32_t MasterActor() const { return masterActor_; }
  // Members whose link is lost and whose seat the server keeps.
  std::size_t InactiveCount() const;
  void SetMaster(std::int32_t actor) { masterActor_ = actor; }

  const RoomMember& Add(RoomMember m);
  // The member as it was; false when it was not here.
  bool Remove(std::int32_t actor, RoomMember& gone);

  const PropertyMap& Properties() const { return props_; }
  const NetValue* Property(std::string_view key) const;
  void SetProperty(const std::string& key, const NetValue& value) { props_[key] = value; }

 private:
  bool inRoom_ = false;
  std::string roomName_;
  int maxPlayers_ = 0;
  std::int32_t localActor_ = 0, masterActor_ = 0;
  std::vector<RoomMember> members_;
  PropertyMap props_;
};

}  // namespace qm
