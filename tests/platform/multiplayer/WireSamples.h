// One valid message of every type, for round trips and the fuzz corpus.
#pragma once

#include <vector>

#include "platform/multiplayer/Protocol.h"

namespace qm::test {

// The list is built anew on each call. Fields are filled by position, so a member inserted in the
// middle of a message struct shifts the values after it. Rpc and RpcFrom come twice: once for a
// single player with a method name, and once for Others with an empty name and one more trailing
// field set.
inline std::vector<Message> WireSamples() {
  // One entry for each kind of value: string, integer, float, bool, vector and raw bytes. The
  // string is spelled out because a bare literal is a pointer, which the language also converts to
  // bool.
  PropertyMap props{{"map", std::string("Arena")}, {"gamemode", 1}, {"f", 0.5f}, {"b", true},
                    {"v", Vec3{1, 2, 3}}, {"raw", Bytes{1, 2}}};
  // The negative number and the false check that sign and zero bits survive. The second RpcFrom
  // takes an empty list instead, which covers a call without arguments.
  NetArgs args{std::int32_t{-3}, 1.25f, false, std::string("s"), Vec3{0, -1, 2}, Bytes{9, 8, 7}};
  return {
      msg::Hello{"1.0", "Ann"},
      msg::SetName{"Robert"},
      msg::CreateRoom{"ABCDE", 4, 60},
      msg::JoinRoom{"ABCDE"},
      msg::LeaveRoom{},
      msg::SetProperties{props},
      msg::SetRoomOpen{false},
      msg::Rpc{1, RpcTarget::Player, 2, "Spawn", args},
      msg::Rpc{100001, RpcTarget::Others, 0, "", args, 11},
      msg::Create{100001, 2, "Pickups/Heart", {1, 2, 0}, 45},
      msg::Destroy{100001},
      msg::Transfer{100001, 2},
      msg::State{100001, {1, 2, 3, 4}},
      msg::Resume{"ABCDE", 2, "00112233445566778899aabbccddeeff", 17, false},
      msg::Ack{17},
      msg::Welcome{"u1"},
      msg::Refused{FailCode::ServerFull, "server full"},
      msg::CreateFailed{FailCode::NameTaken, "taken"},
      msg::JoinFailed{FailCode::NoSuchRoom, "The room 'X' does not exist."},
      msg::Joined{true, "ABCDE", 2, 1, 4, true, {{1, "Ann", "u1", true, 41500}, {2, "Bob", "u2", false, 0}}, props,
                  60, "00112233445566778899aabbccddeeff"},
      msg::MemberJoined{{3, "Cid", "u3", false, 0}},
      msg::MemberLeft{1, 2},
      msg::MemberRenamed{2, "Robert"},
      msg::Properties{1, props},
      msg::RpcFrom{1, 5, "Hit", args, RpcTarget::Player, 123456},
      msg::RpcFrom{2, 100001, "", {}, RpcTarget::Others, 7, 255},
      msg::CreatedFrom{1, 2, 100001, 1, "Characters/Wizard", {0, 0, 0}, 0},
      msg::DestroyedFrom{1, 100001},
      msg::OwnerChanged{1, 100001, 2},
      msg::StateFrom{100001, {5, 6}},
      msg::Redirect{"ABCDE", "10.0.0.2", 27962, 27963},
      msg::MemberInactive{1, 2, 60000},
      msg::MemberResumed{1, 2},
      msg::Resumed{"ABCDE", 1, 2, "ffeeddccbbaa99887766554433221100", 12, 30},
      msg::Heard{30},
      msg::ResumeFailed{FailCode::SeatEnded, "The seat was given up."},
  };
}

}  // namespace qm::test
