// The wire protocol between clients and the room server. One encoder and
// one decoder per message, shared by both sides.
//
// A packet is one transport datagram:
//
//   +---------+------------------------------------------------+
//   | version | message | message | ...   (until the last byte) |
//   |   u8    |                                                 |
//   +---------+------------------------------------------------+
//   message:  +------+-------------+------------------+
//             | type | body length |       body       |
//             |  u8  |   varint    | <= 65535 bytes   |
//             +------+-------------+------------------+
//
// Integers are little-endian; varint is unsigned LEB128 (at most 5 bytes);
// svarint is zigzag then varint; str and blob are a varint byte count then
// the bytes; vec3 is three f32. A value is a kind byte then its data:
//   0 int: svarint   1 float: f32   2 bool: u8 (0|1)   3 string: str
//   4 vector: vec3   5 bytes: blob
// props: varint count, then count × (str key, value)
// args:  varint count, then count × value
// method: str name, or a zero length then varint index into the call names
//         the clients agreed on (their game version fixes the list; the
//         server relays either form as it came)
//
// Client → server (the server stamps the sender; no client names one):
//   1  Hello          str gameVersion, str displayName
//   2  SetName        str displayName
//   3  CreateRoom     str room, u8 maxPlayers (0: no limit), varint seatTtl (s; 0: no seats)
//   4  JoinRoom       str room
//   5  LeaveRoom      -
//   6  SetProperties  props
//   7  SetRoomOpen    bool open                          (master only)
//   8  Rpc            varint view, u8 target, svarint targetActor, method, args
//   9  Create         varint firstView, varint viewCount, str path, vec3 position, f32 rotation
//   10 Destroy        varint view
//   11 Transfer       varint view, varint newOwner
//   12 State          varint view, blob payload           (unreliable channel)
//   13 Resume         str room, varint actor, str token, varint received, bool fresh
//   14 Ack            varint received
//
// Server → client:
//   32 Welcome        str userId
//   33 Refused        u8 code, str message               (then disconnect; the same
//                     form on every wire version, so a client of another wire
//                     still reads why it is turned away)
//   34 CreateFailed   u8 code, str message
//   35 JoinFailed     u8 code, str message
//   36 Joined         bool created, str room, varint localActor, varint master,
//                     u8 maxPlayers, bool open, varint n, n × member, props,
//                     varint seatTtl, str seatToken
//   37 MemberJoined   member
//   member:           varint actor, str name, str userId, bool inactive, varint msLeft
//   38 MemberLeft     varint actor, varint newMaster
//   39 MemberRenamed  varint actor, str name
//   40 Properties     varint setter, props
//   41 RpcFrom        varint sender, varint view, method, args, u8 target,
//                     varint atMs
//                     (stamped by the server: target is the group the sender
//                     addressed, atMs the room's clock when the server relayed
//                     it, in ms since the room was made; every receiver reads
//                     the same values, so what it decides from them it decides
//                     alike)
//   42 CreatedFrom    varint creator, varint owner, varint firstView, varint viewCount,
//                     str path, vec3 position, f32 rotation
//   43 DestroyedFrom  varint sender, varint view
//   44 OwnerChanged   varint sender, varint view, varint newOwner
//   45 StateFrom      varint view, blob payload           (unreliable channel)
//   46 Redirect       str room, str host, varint port, varint webPort
//
// Redirect answers a CreateRoom or JoinRoom whose room lives (or is to be
// created) on another server of the same service: the client opens a link
// to host:port (webPort for WebSocket clients; an empty host is the host it
// reached this server at), says Hello there and repeats its request. The
// game sees only the outcome of the request.
//   47 MemberInactive varint actor, varint newMaster, varint msLeft
//   48 MemberResumed  varint actor, varint master
//   49 Resumed        str room, varint actor, varint master, str token, varint replayed,
//                     varint heard
//   50 ResumeFailed   u8 code, str message
//   51 Heard          varint count
//
// Seats: a member whose link is lost keeps its seat (actor number, views,
// objects) for the room's seatTtl. "received" counts the reliable messages
// the server sent the member since its Joined (Joined itself and Resumed not
// counted); Ack lets the server forget what arrived, Resume names where the
// replay of what the member missed starts. The other way, "heard" counts the
// member's room messages (Rpc, Create, Destroy, Transfer, SetProperties,
// SetRoomOpen) the server took since the Joined: Heard lets the member
// forget them, and after Resumed it sends again those after `heard`.
//
// Room property "publicurl" (string) is the server's own: set on every
// room it creates when it knows where browsers reach it (http(s)://HOST:PORT,
// for invitation links URL/#CODE), and refused from clients.
//
// View ids: an actor's network-created views take ids in
// [actor * kViewIdsPerActor + 1, (actor + 1) * kViewIdsPerActor); scene
// views have fixed ids below kViewIdsPerActor. Actor numbers start at 1 and
// are never reused within a room.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/multiplayer/NetValue.h"

namespace qm {

// 2: RpcFrom carries the target group and the relay time. 3: seats that
// outlive a lost link (Resume, Ack, MemberInactive, MemberResumed, Resumed,
// ResumeFailed, Heard; seat fields in CreateRoom, Joined and members).
// 4: compact states and calls by index, relayed per receiver in one datagram.
// A peer of another version is refused in its own version's packet, so it can
// read why.
inline constexpr std::uint8_t kProtocolVersion = 4;
inline constexpr std::size_t kMaxCallNames = 256;
inline constexpr std::size_t kMaxMessageBytes = 65535;          // one message's body
inline constexpr std::size_t kMaxPacketBytes = kMaxMessageBytes + 5;
inline constexpr std::size_t kMaxNameBytes = 64;                // display names, rooms, methods, keys
inline constexpr std::size_t kMaxPathBytes = 256;
inline constexpr std::size_t kMaxVersionBytes = 32;
inline constexpr std::size_t kMaxReasonBytes = 256;
inline constexpr std::size_t kMaxSeatTokenBytes = 64;
inline constexpr std::size_t kMaxHostBytes = 255;  // a DNS name or an address literal
inline constexpr std::uint32_t kMaxSeatTtl = 3600;      // seconds
inline constexpr std::uint32_t kDefaultSeatTtl = 60;
inline constexpr std::size_t kMaxArgs = 32;
inline constexpr std::size_t kMaxPropsPerMessage = 256;
inline constexpr std::size_t kMaxMembers = 255;
inline constexpr std::uint32_t kMaxViewsPerCreate = 64;
inline constexpr std::size_t kMaxStatePayload = 255;
inline constexpr std::int32_t kViewIdsPerActor = 100000;
inline constexpr std::int32_t kMaxActor = 21000;  // keeps every view id inside int32
inline constexpr const char* kPublicUrlProperty = "publicurl";
// No world reaches this far; a coordinate beyond it (or not finite) from
// the wire is refused before it can reach a transform or a body.
inline constexpr float kMaxCoordinate = 1e6f;

enum class MsgType : std::uint8_t {
  Hello = 1, SetName, CreateRoom, JoinRoom, LeaveRoom, SetProperties, SetRoomOpen, Rpc, Create, Destroy,
  Transfer, State, Resume, Ack,
  Welcome = 32, Refused, CreateFailed, JoinFailed, Joined, MemberJoined, MemberLeft, MemberRenamed,
  Properties, RpcFrom, CreatedFrom, DestroyedFrom, OwnerChanged, StateFrom, Redirect, MemberInactive,
  MemberResumed, Resumed, ResumeFailed, Heard,
};

enum class RpcTarget : std::uint8_t { All = 0, Others = 1, AllBuffered = 2, Player = 3 };

// Why a create, join or connection was refused.
enum class FailCode : std::uint8_t {
  None = 0, NoSuchRoom = 1, RoomFull = 2, RoomClosed = 3, VersionMismatch = 4, NameTaken = 5,
  BadName = 6, NotConnected = 7, ServerFull = 8, ProtocolMismatch = 9, Flooding = 10,
  // The service cannot place or find rooms now (its directory is unreachable).
  Unavailable = 11,
  NoSeat = 12,    // no such seat, or not this token's
  SeatEnded = 13, // the seat was given up (expired, too much to replay)
};
const char* FailCodeName(FailCode c);

namespace msg {

struct Hello { static constexpr MsgType kType = MsgType::Hello; std::string gameVersion, displayName; };
struct SetName { static constexpr MsgType kType = MsgType::SetName; std::string displayName; };
struct CreateRoom {
  static constexpr MsgType kType = MsgType::CreateRoom;
  std::string room;
  std::uint8_t maxPlayers = 0;
  std::uint32_t seatTtl = kDefaultSeatTtl;
};
struct JoinRoom { static constexpr MsgType kType = MsgType::JoinRoom; std::string room; };
struct LeaveRoom { static constexpr MsgType kType = MsgType::LeaveRoom; };
struct SetProperties { static constexpr MsgType kType = MsgType::SetProperties; PropertyMap props; };
struct SetRoomOpen { static constexpr MsgType kType = MsgType::SetRoomOpen; bool open = true; };
struct Rpc {
  static constexpr MsgType kType = MsgType::Rpc;
  std::int32_t view = 0;
  RpcTarget target = RpcTarget::All;
  std::int32_t targetActor = 0;
  std::string method;  // empty when sent by index
  NetArgs args;
  std::int32_t methodIndex = -1;  // into the agreed call names; -1: by name
};
struct Create {
  static constexpr MsgType kType = MsgType::Create;
  std::int32_t firstView = 0;
  std::uint32_t viewCount = 0;
  std::string path;
  Vec3 position;
  float rotation = 0;
};
struct Destroy { static constexpr MsgType kType = MsgType::Destroy; std::int32_t view = 0; };
struct Transfer { static constexpr MsgType kType = MsgType::Transfer; std::int32_t view = 0; std::int32_t newOwner = 0; };
struct State { static constexpr MsgType kType = MsgType::State; std::int32_t view = 0; Bytes payload; };
struct Resume {
  static constexpr MsgType kType = MsgType::Resume;
  std::string room;
  std::int32_t actor = 0;
  std::string token;
  std::uint32_t received = 0;
  // A restarted client has nothing to add a replay to: it gets the room
  // afresh (Joined and what a joiner gets) instead.
  bool fresh = false;
};
struct Ack { static constexpr MsgType kType = MsgType::Ack; std::uint32_t received = 0; };

struct Welcome { static constexpr MsgType kType = MsgType::Welcome; std::string userId; };
struct Refused { static constexpr MsgType kType = MsgType::Refused; FailCode code = FailCode::None; std::string message; };
struct CreateFailed { static constexpr MsgType kType = MsgType::CreateFailed; FailCode code = FailCode::None; std::string message; };
struct JoinFailed { static constexpr MsgType kType = MsgType::JoinFailed; FailCode code = FailCode::None; std::string message; };
struct MemberInfo {
  std::int32_t actor = 0;
  std::string name, userId;
  bool inactive = false;
  std::uint32_t msLeft = 0;  // of an inactive member's seat
};
struct Joined {
  static constexpr MsgType kType = MsgType::Joined;
  bool created = false;
  std::string room;
  std::int32_t localActor = 0, master = 0;
  std::uint8_t maxPlayers = 0;
  bool open = true;
  std::vector<MemberInfo> members;
  PropertyMap props;
  std::uint32_t seatTtl = 0;  // seconds; 0: a lost link leaves at once
  std::string seatToken;      // the secret that takes this seat back
};
struct MemberJoined { static constexpr MsgType kType = MsgType::MemberJoined; MemberInfo member; };
struct MemberLeft { static constexpr MsgType kType = MsgType::MemberLeft; std::int32_t actor = 0, newMaster = 0; };
struct MemberRenamed { static constexpr MsgType kType = MsgType::MemberRenamed; std::int32_t actor = 0; std::string name; };
struct Properties { static constexpr MsgType kType = MsgType::Properties; std::int32_t setter = 0; PropertyMap props; };
struct RpcFrom {
  static constexpr MsgType kType = MsgType::RpcFrom;
  std::int32_t sender = 0, view = 0;
  std::string method;  // empty when sent by index
  NetArgs args;
  RpcTarget target = RpcTarget::All;
  std::uint32_t atMs = 0;
  std::int32_t methodIndex = -1;  // into the agreed call names; -1: by name
};
struct CreatedFrom {
  static constexpr MsgType kType = MsgType::CreatedFrom;
  std::int32_t creator = 0, owner = 0, firstView = 0;
  std::uint32_t viewCount = 0;
  std::string path;
  Vec3 position;
  float rotation = 0;
};
struct DestroyedFrom { static constexpr MsgType kType = MsgType::DestroyedFrom; std::int32_t sender = 0, view = 0; };
struct OwnerChanged { static constexpr MsgType kType = MsgType::OwnerChanged; std::int32_t sender = 0, view = 0, newOwner = 0; };
struct StateFrom { static constexpr MsgType kType = MsgType::StateFrom; std::int32_t view = 0; Bytes payload; };
struct Redirect {
  static constexpr MsgType kType = MsgType::Redirect;
  std::string room, host;
  std::uint32_t port = 0, webPort = 0;
};
struct MemberInactive {
  static constexpr MsgType kType = MsgType::MemberInactive;
  std::int32_t actor = 0, newMaster = 0;
  std::uint32_t msLeft = 0;
};
struct MemberResumed { static constexpr MsgType kType = MsgType::MemberResumed; std::int32_t actor = 0, master = 0; };
struct Resumed {
  static constexpr MsgType kType = MsgType::Resumed;
  std::string room;
  std::int32_t actor = 0, master = 0;
  std::string token;
  std::uint32_t replayed = 0;
  std::uint32_t heard = 0;
};
struct Heard { static constexpr MsgType kType = MsgType::Heard; std::uint32_t count = 0; };
struct ResumeFailed { static constexpr MsgType kType = MsgType::ResumeFailed; FailCode code = FailCode::None; std::string message; };

}  // namespace msg

using Message = std::variant<msg::Hello, msg::SetName, msg::CreateRoom, msg::JoinRoom, msg::LeaveRoom,
                             msg::SetProperties, msg::SetRoomOpen, msg::Rpc, msg::Create, msg::Destroy,
                             msg::Transfer, msg::State, msg::Resume, msg::Ack, msg::Welcome, msg::Refused, msg::CreateFailed,
                             msg::JoinFailed, msg::Joined, msg::MemberJoined, msg::MemberLeft,
                             msg::MemberRenamed, msg::Properties, msg::RpcFrom, msg::CreatedFrom,
                             msg::DestroyedFrom, msg::OwnerChanged, msg::StateFrom, msg::Redirect, msg::MemberInactive,
                             msg::MemberResumed, msg::Resumed, msg::ResumeFailed, msg::Heard>;

MsgType TypeOf(const Message& m);
const char* MsgTypeName(MsgType t);
bool IsClientMessage(MsgType t);
// A member's messages that act in its room: counted for the replay after a
// resume (see "heard").
bool IsRoomAction(MsgType t);

// Appends one message (type, length, body) to `out`. Returns false, writing
// nothing, when the body would exceed kMaxMessageBytes.
bool EncodeMessage(std::vector<std::uint8_t>& out, const Message& m);

// One message body of the given type; nothing for a malformed body, an
// unknown type or a body with bytes left over.
std::optional<Message> DecodeMessage(std::uint8_t type, std::span<const std::uint8_t> body);

enum class PacketError { None, Empty, TooLarge, Version, Malformed };
// The whole packet or nothing: a single bad message rejects it.
PacketError DecodePacket(std::span<const std::uint8_t> packet, std::vector<Message>& out);

// A packet of wire version `version` holding one Refused: the one message
// every wire version reads alike, for turning away a peer of another wire.
Bytes EncodeRefusal(std::uint8_t version, FailCode code, const std::string& message);
// The Refused a packet of any wire version holds as its first message.
std::optional<msg::Refused> DecodeRefusal(std::span<const std::uint8_t> packet);
// Why a peer speaking wire `theirs` is turned away by one speaking ours.
std::string WireMismatchReason(std::uint8_t theirs);

// A display or room name as every side keeps it: control characters
// removed, at most kMaxNameBytes bytes, never cut inside a UTF-8 sequence.
std::string CleanName(std::string_view name);
// A place from the wire that a transform or a body can take.
bool PlausiblePlace(Vec3 position, float rotation = 0);

// Packs messages into packets of at most kMaxPacketBytes, in order.
class PacketWriter {
 public:
  bool Add(const Message& m);
  // Appends an already encoded message (type, length, body).
  void AddEncoded(std::span<const std::uint8_t> encoded);
  bool Empty() const { return used_ == 0; }
  std::size_t MessageCount() const { return messages_; }
  // The finished packets; the writer is empty afterwards.
  std::vector<Bytes> Take();
  // Hands each finished packet to `f` and empties the writer, keeping its
  // buffers for the next packets: a server's writer per peer fills and
  // drains every tick, and a fresh buffer each time is a malloc and a free.
  template <class F>
  void Drain(F&& f) {
    for (std::size_t i = 0; i < used_; ++i) f(std::span<const std::uint8_t>(Packet(i)));
    Reset();
  }

 private:
  Bytes& Room(std::size_t bytes);
  Bytes& Packet(std::size_t i) { return i == 0 ? first_ : more_[i - 1]; }
  void Reset();
  // The first used_ hold packets; the rest are spare. Nearly always one, so
  // the first is held in place: one pointer fewer to follow per message.
  Bytes first_;
  std::vector<Bytes> more_;
  std::size_t used_ = 0;
  Bytes scratch_;
  std::size_t messages_ = 0;
};

}  // namespace qm
