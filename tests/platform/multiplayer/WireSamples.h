// One valid message of every type, for round trips and the fuzz corpus.
#pragma once

#include <vector>

#include "platform/multiplayer/Protocol.h"

namespace qm::test {

inline std::vector<Message> WireSamples() {
  PropertyMap props{{"map", std::string("Arena")}, {"gamemode", 1}, {"f", 0.5f}, {"b", true},
                    {"v", Vec3{1, 2, 3}}, {"raw", Bytes{1, 2}}};
  NetArgs args{std::int32_t{-3}, 1.25f, false, std::string("s"), Vec3{0, -1, 2}, Bytes{9, 8, 7}};
  return {
      msg::Hello{"1.0", "Ann"},
      msg::SetName{"Robert"},
      msg::CreateRoom{"ABCDE", 4},
      msg::JoinRoom{"ABCDE"},
      msg::LeaveRoom{},
      msg::SetProperties{props},
      msg::SetRoomOpen{false},
      msg::Rpc{1, RpcTarget::Player, 2, "Spawn", args},
      msg::Create{100001, 2, "Pickups/Heart", {1, 2, 0}, 45},
      msg::Destroy{100001},
      msg::Transfer{100001, 2},
      msg::State{100001, {1, 2, 3, 4}},
      msg::Welcome{"u1"},
      msg::Refused{FailCode::ServerFull, "server full"},
      msg::CreateFailed{FailCode::NameTaken, "taken"},
      msg::JoinFailed{FailCode::NoSuchRoom, "The room 'X' does not exist."},
      msg::Joined{true, "ABCDE", 2, 1, 4, true, {{1, "Ann", "u1"}, {2, "Bob", "u2"}}, props},
      msg::MemberJoined{{3, "Cid", "u3"}},
      msg::MemberLeft{1, 2},
      msg::MemberRenamed{2, "Robert"},
      msg::Properties{1, props},
      msg::RpcFrom{1, 5, "Hit", args, RpcTarget::Player, 123456},
      msg::CreatedFrom{1, 2, 100001, 1, "Characters/Wizard", {0, 0, 0}, 0},
      msg::DestroyedFrom{1, 100001},
      msg::OwnerChanged{1, 100001, 2},
      msg::StateFrom{100001, {5, 6}},
      msg::Redirect{"ABCDE", "10.0.0.2", 27962, 27963},
  };
}

}  // namespace qm::test
