/*
 * Turns messages into the bytes of a datagram and back, and packs encoded messages into packets.
 * Encoding visits the message variant and walks its Fields overload with an Out; decoding finds a
 * decoder by the type byte, walks the same overload with an In, and judges the result once the
 * fields are read. Field code therefore reads on after a failure and leaves the verdict to the
 * reader's ok state. PacketWriter encodes into a scratch buffer, appends to the packet being
 * filled or opens a new one, and is emptied by Take or Drain. The remaining functions handle
 * refusals across wire versions and check names and places.
 */
#include "platform/multiplayer/Protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/multiplayer/ByteReader.h"
#include "platform/multiplayer/ByteWriter.h"

namespace qm {

const char* FailCodeName(FailCode c) {
  switch (c) {
    case FailCode::None: return "none";
    case FailCode::NoSuchRoom: return "no such room";
    case FailCode::RoomFull: return "room full";
    case FailCode::RoomClosed: return "room closed";
    case FailCode::VersionMismatch: return "game version differs";
    case FailCode::NameTaken: return "room name taken";
    case FailCode::BadName: return "bad name";
    case FailCode::NotConnected: return "not connected";
    case FailCode::ServerFull: return "server full";
    case FailCode::ProtocolMismatch: return "protocol version differs";
    case FailCode::Flooding: return "too many messages";
    case FailCode::Unavailable: return "service unavailable";
    case FailCode::NoSeat: return "no such seat";
    case FailCode::SeatEnded: return "seat ended";
  }
  // Reached by a value outside the enum. The switch has no default, so a compiler can warn when a
  // new code lacks its text.
  return "unknown";
}

// Reads kType from the alternative the variant holds, so a type added to Message without a kType
// does not compile.
MsgType TypeOf(const Message& m) {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kType; }, m);
}

const char* MsgTypeName(MsgType t) {
  switch (t) {
    case MsgType::Hello: return "Hello";
    case MsgType::SetName: return "SetName";
    case MsgType::CreateRoom: return "CreateRoom";
    case MsgType::JoinRoom: return "JoinRoom";
    case MsgType::LeaveRoom: return "LeaveRoom";
    case MsgType::SetProperties: return "SetProperties";
    case MsgType::SetRoomOpen: return "SetRoomOpen";
    case MsgType::Rpc: return "Rpc";
    case MsgType::Create: return "Create";
    case MsgType::Destroy: return "Destroy";
    case MsgType::Transfer: return "Transfer";
    case MsgType::State: return "State";
    case MsgType::Resume: return "Resume";
    case MsgType::Ack: return "Ack";
    case MsgType::Welcome: return "Welcome";
    case MsgType::Refused: return "Refused";
    case MsgType::CreateFailed: return "CreateFailed";
    case MsgType::JoinFailed: return "JoinFailed";
    case MsgType::Joined: return "Joined";
    case MsgType::MemberJoined: return "MemberJoined";
    case MsgType::MemberLeft: return "MemberLeft";
    case MsgType::MemberRenamed: return "MemberRenamed";
    case MsgType::Properties: return "Properties";
    case MsgType::RpcFrom: return "RpcFrom";
    case MsgType::CreatedFrom: return "CreatedFrom";
    case MsgType::DestroyedFrom: return "DestroyedFrom";
    case MsgType::OwnerChanged: return "OwnerChanged";
    case MsgType::StateFrom: return "StateFrom";
    case MsgType::Redirect: return "Redirect";
    case MsgType::MemberInactive: return "MemberInactive";
    case MsgType::MemberResumed: return "MemberResumed";
    case MsgType::Resumed: return "Resumed";
    case MsgType::ResumeFailed: return "ResumeFailed";
    case MsgType::Heard: return "Heard";
  }
  return "?";
}

// Client and server must agree on this set: after a resume the member sends again what lies beyond
// the server's count, and a type counted on one side only would shift that point.
bool IsRoomAction(MsgType t) {
  switch (t) {
    case MsgType::Rpc:
    case MsgType::Create:
    case MsgType::Destroy:
    case MsgType::Transfer:
    case MsgType::SetProperties:
    case MsgType::SetRoomOpen:
      return true;
    default:
      return false;
  }
}

// Rests on the enum's numbering: client types lie below Welcome, so Ack (14) gives true and
// Welcome (32) false. A number without a message, such as 20, also gives true; it is DecodeMessage
// that turns it down.
bool IsClientMessage(MsgType t) { return static_cast<std::uint8_t>(t) < static_cast<std::uint8_t>(MsgType::Welcome); }

namespace {

// ------------------------------------------------------------ values

void PutValue(ByteWriter& w, const NetValue& v) {
  // The kind byte is the variant's index, so the order of NetValue's alternatives is part of the
  // wire format and has to match the case numbers in GetValue.
  w.U8(static_cast<std::uint8_t>(v.index()));
  switch (KindOf(v)) {
    case NetKind::Int: w.SVar(std::get<std::int32_t>(v)); break;
    case NetKind::Float: w.F32(std::get<float>(v)); break;
    case NetKind::Bool: w.Bool(std::get<bool>(v)); break;
    case NetKind::String: w.Str(std::get<std::string>(v)); break;
    case NetKind::Vector: w.Vec(std::get<Vec3>(v)); break;
    case NetKind::ByteArray: w.Blob(std::get<Bytes>(v)); break;
  }
}

NetValue GetValue(ByteReader& r) {
  switch (r.U8()) {
    case 0: return r.SVar();
    case 1: return r.F32();
    case 2: return r.Bool();
    // Strings and blobs inside a value have no cap of their own beyond the size of a message body.
    case 3: return r.Str(kMaxMessageBytes);
    case 4: return r.Vec();
    case 5: {
      auto b = r.Blob(kMaxMessageBytes);
      return Bytes(b.begin(), b.end());
    }
    // The 0 only satisfies the return type; the failed reader makes Finish drop the whole message.
    default: r.Fail(); return 0;
  }
}

void PutArgs(ByteWriter& w, const NetArgs& args) {
  w.Var(static_cast<std::uint32_t>(args.size()));
  for (auto& a : args) PutValue(w, a);
}

NetArgs GetArgs(ByteReader& r) {
  NetArgs out;
  std::uint32_t n = r.Var();
  // Failing here keeps the loop from running at all, so a huge claimed count allocates nothing. 32
  // arguments pass, 33 do not.
  if (n > kMaxArgs) r.Fail();
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(GetValue(r));
  return out;
}

void PutProps(ByteWriter& w, const PropertyMap& props) {
  w.Var(static_cast<std::uint32_t>(props.size()));
  for (auto& [k, v] : props) {
    w.Str(k);
    PutValue(w, v);
  }
}

PropertyMap GetProps(ByteReader& r) {
  PropertyMap out;
  std::uint32_t n = r.Var();
  if (n > kMaxPropsPerMessage) r.Fail();
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    // Key and value are read in separate statements because C++ does not fix the order in which
    // function arguments are evaluated, and the key comes first on the wire.
    std::string key = r.Str(kMaxNameBytes);
    NetValue v = GetValue(r);
    // A repeated key is not something our encoder writes.
    if (!out.emplace(std::move(key), std::move(v)).second) r.Fail();
  }
  return out;
}

// ------------------------------------------------------------ bodies
//
// Each message's fields are listed once, in wire order, by a Fields
// overload; Out walks the list to encode and In to decode, so the two
// directions cannot drift apart. A field names its cap, which only the
// decoder enforces.

class Out {
 public:
  // Makes Field yield a const message, which lets the shared Fields overloads accept the const
  // Message being encoded.
  static constexpr bool kReads = false;
  explicit Out(ByteWriter& w) : w_(w) {}

  // The cap is accepted only to match In's signature. A 65-byte name under a 64-byte cap is
  // encoded without complaint and refused by the receiver, so callers must keep to the caps
  // themselves.
  void Str(const std::string& s, std::size_t) { w_.Str(s); }
  void Blob(const Bytes& b, std::size_t) { w_.Blob(b); }
  void U8(std::uint8_t v) { w_.U8(v); }
  void Bool(bool v) { w_.Bool(v); }
  void SVar(std::int32_t v) { w_.SVar(v); }
  void F32(float v) { w_.F32(v); }
  void Vec(Vec3 v) { w_.Vec(v); }
  void Count(std::uint32_t v, std::uint32_t) { w_.Var(v); }
  // Ids are never negative on the wire.
  void Id(std::int32_t v) { w_.Var(static_cast<std::uint32_t>(v < 0 ? 0 : v)); }
  template <class E>
  void Enum(E v, E) {
    w_.U8(static_cast<std::uint8_t>(v));
  }
  void Props(const PropertyMap& p) { PutProps(w_, p); }
  void Args(const NetArgs& a) { PutArgs(w_, a); }
  // A negative index sends the name, otherwise only the index goes out: index 5 becomes the two
  // bytes 0, 5. With a negative index the name must not be empty, since its zero length would be
  // read as the mark of the index form.
  void Method(const std::string& name, std::int32_t index) {
    if (index < 0) return w_.Str(name);
    w_.Var(0);
    w_.Var(static_cast<std::uint32_t>(index));
  }
  template <class T>
  void List(const std::vector<T>& items, std::size_t) {
    w_.Var(static_cast<std::uint32_t>(items.size()));
    // Fields is declared further down and is found at instantiation through the namespace of Out,
    // so the overloads must stay in the same namespace as Out and In.
    for (const T& item : items) Fields(*this, item);
  }

 private:
  ByteWriter& w_;
};

class In {
 public:
  static constexpr bool kReads = true;
  explicit In(ByteReader& r) : r_(r) {}

  void Str(std::string& s, std::size_t maxLen) { s = r_.Str(maxLen); }
  void Blob(Bytes& b, std::size_t maxLen) {
    auto bytes = r_.Blob(maxLen);
    // The message gets its own copy of the bytes and can outlive the packet buffer.
    b.assign(bytes.begin(), bytes.end());
  }
  void U8(std::uint8_t& v) { v = r_.U8(); }
  void Bool(bool& v) { v = r_.Bool(); }
  void SVar(std::int32_t& v) { v = r_.SVar(); }
  void F32(float& v) { v = r_.F32(); }
  void Vec(Vec3& v) { v = r_.Vec(); }
  void Count(std::uint32_t& v, std::uint32_t max) {
    v = r_.Var();
    if (v > max) r_.Fail();
  }
  void Id(std::int32_t& v) {
    std::uint32_t u = r_.Var();
    // A larger value would turn negative in the cast below, and ids are compared as signed numbers
    // elsewhere; 0x7FFFFFFF is the last one accepted.
    if (u > 0x7FFFFFFFu) r_.Fail();
    v = static_cast<std::int32_t>(u);
  }
  template <class E>
  void Enum(E& v, E last) {
    std::uint8_t b = r_.U8();
    // Works for enums whose values run from 0 to `last` without gaps. When an enumerator is added
    // at the end, the `last` passed by the Fields overloads must move with it, or decoders refuse
    // the new value.
    if (b > static_cast<std::uint8_t>(last)) r_.Fail();
    v = static_cast<E>(b);
  }
  void Props(PropertyMap& p) { p = GetProps(r_); }
  void Args(NetArgs& a) { a = GetArgs(r_); }
  // A name is never empty, so a zero length marks an index.
  void Method(std::string& name, std::int32_t& index) {
    const std::uint32_t n = r_.Var();
    if (n > kMaxNameBytes) return r_.Fail();
    if (n > 0) {
      // The length has already been consumed to tell the two forms apart, so the bytes are taken
      // directly instead of through Str, which would read a length again.
      auto bytes = r_.Take(n);
      name.assign(bytes.begin(), bytes.end());
      index = -1;
      return;
    }
    const std::uint32_t i = r_.Var();
    if (i >= kMaxCallNames) return r_.Fail();
    // The name keeps its initial empty value here, so a receiver tells the forms apart by
    // methodIndex: -1 means by name. Bytes 0, 5 give index 5; an index of 256 or more fails.
    index = static_cast<std::int32_t>(i);
  }
  template <class T>
  void List(std::vector<T>& items, std::size_t max) {
    std::uint32_t n = r_.Var();
    if (n > max) r_.Fail();
    // Each element is added first and filled in place. A failure stops the loop and may leave a
    // half-read last element, which goes away with the rejected message.
    for (std::uint32_t i = 0; i < n && r_.ok(); ++i) Fields(*this, items.emplace_back());
  }

 private:
  ByteReader& r_;
};

// The message as `Io` sees it: read-only to encode, to be filled to decode.
template <class M, class Io>
using Field = std::conditional_t<Io::kReads, M, const M>;

// Refused, CreateFailed and JoinFailed: a code and a message.
template <class Io, class M>
void Failure(Io& io, M& m) {
  // SeatEnded (13) stands for the highest code, so a byte of 14 fails the decode.
  io.Enum(m.code, FailCode::SeatEnded);
  io.Str(m.message, kMaxReasonBytes);
}

// What Create and CreatedFrom share after their ids.
template <class Io, class M>
void Placement(Io& io, M& m) {
  io.Count(m.viewCount, kMaxViewsPerCreate);
  io.Str(m.path, kMaxPathBytes);
  io.Vec(m.position);
  io.F32(m.rotation);
}

// Io is deduced from the first argument alone; the message's type then selects the overload.
// Moving, adding or dropping a field line changes the wire for both directions at once, so it
// calls for a new kProtocolVersion.
template <class Io>
void Fields(Io& io, Field<msg::MemberInfo, Io>& m) {
  io.Id(m.actor);
  io.Str(m.name, kMaxNameBytes);
  io.Str(m.userId, kMaxNameBytes);
  io.Bool(m.inactive);
  // The seat time is capped in seconds but sent in milliseconds: 3600 * 1000 = 3,600,000, well
  // within a uint32.
  io.Count(m.msLeft, kMaxSeatTtl * 1000);
}

template <class Io>
void Fields(Io& io, Field<msg::Hello, Io>& m) {
  io.Str(m.gameVersion, kMaxVersionBytes);
  io.Str(m.displayName, kMaxNameBytes);
}
template <class Io> void Fields(Io& io, Field<msg::SetName, Io>& m) { io.Str(m.displayName, kMaxNameBytes); }
template <class Io>
void Fields(Io& io, Field<msg::CreateRoom, Io>& m) {
  io.Str(m.room, kMaxNameBytes);
  io.U8(m.maxPlayers);
  io.Count(m.seatTtl, kMaxSeatTtl);
}
template <class Io> void Fields(Io& io, Field<msg::JoinRoom, Io>& m) { io.Str(m.room, kMaxNameBytes); }
template <class Io> void Fields(Io&, Field<msg::LeaveRoom, Io>&) {}
template <class Io> void Fields(Io& io, Field<msg::SetProperties, Io>& m) { io.Props(m.props); }
template <class Io> void Fields(Io& io, Field<msg::SetRoomOpen, Io>& m) { io.Bool(m.open); }
template <class Io>
void Fields(Io& io, Field<msg::Rpc, Io>& m) {
  io.Id(m.view);
  io.Enum(m.target, RpcTarget::Player);
  // Signed, unlike the Id fields, so a negative value survives the trip. It is written for every
  // target, not just for Player.
  io.SVar(m.targetActor);
  io.Method(m.method, m.methodIndex);
  io.Args(m.args);
}
template <class Io> void Fields(Io& io, Field<msg::Create, Io>& m) { io.Id(m.firstView); Placement(io, m); }
template <class Io> void Fields(Io& io, Field<msg::Destroy, Io>& m) { io.Id(m.view); }
template <class Io> void Fields(Io& io, Field<msg::Transfer, Io>& m) { io.Id(m.view); io.Id(m.newOwner); }
template <class Io> void Fields(Io& io, Field<msg::State, Io>& m) { io.Id(m.view); io.Blob(m.payload, kMaxStatePayload); }
template <class Io>
void Fields(Io& io, Field<msg::Resume, Io>& m) {
  io.Str(m.room, kMaxNameBytes);
  io.Id(m.actor);
  io.Str(m.token, kMaxSeatTokenBytes);
  // The cap is the largest uint32, so it lets through every count the field can hold.
  io.Count(m.received, 0xFFFFFFFFu);
  io.Bool(m.fresh);
}
template <class Io> void Fields(Io& io, Field<msg::Ack, Io>& m) { io.Count(m.received, 0xFFFFFFFFu); }

template <class Io> void Fields(Io& io, Field<msg::Welcome, Io>& m) { io.Str(m.userId, kMaxNameBytes); }
template <class Io> void Fields(Io& io, Field<msg::Refused, Io>& m) { Failure(io, m); }
template <class Io> void Fields(Io& io, Field<msg::CreateFailed, Io>& m) { Failure(io, m); }
template <class Io> void Fields(Io& io, Field<msg::JoinFailed, Io>& m) { Failure(io, m); }
template <class Io>
void Fields(Io& io, Field<msg::Joined, Io>& m) {
  io.Bool(m.created);
  io.Str(m.room, kMaxNameBytes);
  io.Id(m.localActor);
  io.Id(m.master);
  io.U8(m.maxPlayers);
  io.Bool(m.open);
  io.List(m.members, kMaxMembers);
  io.Props(m.props);
  io.Count(m.seatTtl, kMaxSeatTtl);
  io.Str(m.seatToken, kMaxSeatTokenBytes);
}
// Uses the same overload as the member list in Joined, so a change to MemberInfo's fields alters
// both messages.
template <class Io> void Fields(Io& io, Field<msg::MemberJoined, Io>& m) { Fields(io, m.member); }
template <class Io> void Fields(Io& io, Field<msg::MemberLeft, Io>& m) { io.Id(m.actor); io.Id(m.newMaster); }
template <class Io> void Fields(Io& io, Field<msg::MemberRenamed, Io>& m) { io.Id(m.actor); io.Str(m.name, kMaxNameBytes); }
template <class Io> void Fields(Io& io, Field<msg::Properties, Io>& m) { io.Id(m.setter); io.Props(m.props); }
template <class Io>
void Fields(Io& io, Field<msg::RpcFrom, Io>& m) {
  io.Id(m.sender);
  io.Id(m.view);
  io.Method(m.method, m.methodIndex);
  io.Args(m.args);
  io.Enum(m.target, RpcTarget::Player);
  io.Count(m.atMs, 0xFFFFFFFFu);
}
template <class Io>
void Fields(Io& io, Field<msg::CreatedFrom, Io>& m) {
  io.Id(m.creator);
  io.Id(m.owner);
  io.Id(m.firstView);
  Placement(io, m);
}
template <class Io> void Fields(Io& io, Field<msg::DestroyedFrom, Io>& m) { io.Id(m.sender); io.Id(m.view); }
template <class Io>
void Fields(Io& io, Field<msg::OwnerChanged, Io>& m) {
  io.Id(m.sender);
  io.Id(m.view);
  io.Id(m.newOwner);
}
template <class Io> void Fields(Io& io, Field<msg::StateFrom, Io>& m) { io.Id(m.view); io.Blob(m.payload, kMaxStatePayload); }
template <class Io>
void Fields(Io& io, Field<msg::Redirect, Io>& m) {
  io.Str(m.room, kMaxNameBytes);
  io.Str(m.host, kMaxHostBytes);
  // The ports travel as varints into 32-bit fields, so this cap is what keeps them within the
  // 16-bit port range.
  io.Count(m.port, 65535);
  io.Count(m.webPort, 65535);
}
template <class Io>
void Fields(Io& io, Field<msg::MemberInactive, Io>& m) {
  io.Id(m.actor);
  io.Id(m.newMaster);
  io.Count(m.msLeft, kMaxSeatTtl * 1000);
}
template <class Io> void Fields(Io& io, Field<msg::MemberResumed, Io>& m) { io.Id(m.actor); io.Id(m.master); }
template <class Io>
void Fields(Io& io, Field<msg::Resumed, Io>& m) {
  io.Str(m.room, kMaxNameBytes);
  io.Id(m.actor);
  io.Id(m.master);
  io.Str(m.token, kMaxSeatTokenBytes);
  io.Count(m.replayed, 0xFFFFFFFFu);
  io.Count(m.heard, 0xFFFFFFFFu);
}
template <class Io> void Fields(Io& io, Field<msg::Heard, Io>& m) { io.Count(m.count, 0xFFFFFFFFu); }
template <class Io> void Fields(Io& io, Field<msg::ResumeFailed, Io>& m) { Failure(io, m); }

template <class T>
std::optional<Message> Finish(ByteReader& r) {
  T m;
  In in(r);
  Fields(in, m);
  // Leftover bytes count as an error just like missing ones: a LeaveRoom body passes only when it
  // has zero bytes.
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  return Message(std::move(m));
}

// Each message type's decoder, found by the type byte.
using Decoder = std::optional<Message> (*)(ByteReader&);
// The fold stores &Finish<T> in the slot numbered T::kType for each alternative of Message; the
// other slots stay null. Two types with the same kType would silently overwrite each other. A new
// message needs its kType, its place in the variant and a Fields overload.
template <std::size_t... I>
constexpr std::array<Decoder, 256> MakeDecoders(std::index_sequence<I...>) {
  std::array<Decoder, 256> table{};
  ((table[static_cast<std::uint8_t>(std::variant_alternative_t<I, Message>::kType)] =
        &Finish<std::variant_alternative_t<I, Message>>),
   ...);
  return table;
}
constexpr std::array<Decoder, 256> kDecoders =
    MakeDecoders(std::make_index_sequence<std::variant_size_v<Message>>());

// Counts the bytes a varint takes at 7 bits each: 127 needs one, 128 two, 16383 two, 16384 three.
std::size_t VarSize(std::size_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

// The body's length is known only after writing it, so a 3-byte gap is left and closed afterwards.
// For a 200-byte body the length is C8 01, two bytes, so the body moves down by one and the
// message ends 203 bytes after `start`.
bool EncodeMessage(std::vector<std::uint8_t>& out, const Message& m) {
  const std::size_t start = out.size();
  out.push_back(static_cast<std::uint8_t>(TypeOf(m)));
  // Room for the longest length prefix; moved down once the body is known.
  out.insert(out.end(), 3, 0);
  // Positions are kept as offsets, not pointers, because writing the body may reallocate `out`.
  const std::size_t bodyAt = out.size();
  ByteWriter w(out);
  Out fields(w);
  std::visit([&fields](const auto& v) { Fields(fields, v); }, m);
  const std::size_t body = out.size() - bodyAt;
  // Also protects the 3-byte prefix array: 65535, the largest body let through, needs exactly
  // three length bytes.
  if (body > kMaxMessageBytes) {
    // Removes the type byte, the gap and the body, leaving what `out` held before the call.
    out.resize(start);
    return false;
  }
  const std::size_t lenBytes = VarSize(body);
  std::uint8_t prefix[3];
  std::size_t v = body;
  for (std::size_t i = 0; i < lenBytes; ++i) {
    // Low 7 bits go first, and the top bit is set on each byte but the last to say that more
    // follow.
    prefix[i] = static_cast<std::uint8_t>((v & 0x7F) | (i + 1 < lenBytes ? 0x80 : 0));
    v >>= 7;
  }
  std::memcpy(out.data() + start + 1, prefix, lenBytes);
  if (lenBytes < 3) {
    // Source and destination can overlap, which memmove allows and memcpy does not.
    std::memmove(out.data() + start + 1 + lenBytes, out.data() + bodyAt, body);
    out.resize(start + 1 + lenBytes + body);
  }
  return true;
}

std::optional<Message> DecodeMessage(std::uint8_t type, std::span<const std::uint8_t> body) {
  // The table has 256 entries, so any type byte is a valid index; an unknown type finds a null
  // decoder.
  const Decoder decode = kDecoders[type];
  if (!decode) return std::nullopt;
  ByteReader r(body);
  return decode(r);
}

PacketError DecodePacket(std::span<const std::uint8_t> packet, std::vector<Message>& out) {
  if (packet.empty()) return PacketError::Empty;
  // The limit leaves room for one largest message: version 1, type 1, length 3 and body 65535 make
  // 65540 bytes.
  if (packet.size() > kMaxPacketBytes) return PacketError::TooLarge;
  // Checked before any message is read, since another version may lay out its bodies differently.
  // A caller can still try DecodeRefusal on such a packet.
  if (packet[0] != kProtocolVersion) return PacketError::Version;
  const std::size_t before = out.size();
  ByteReader r(packet.subspan(1));
  // A packet holding just the version byte counts as empty, not as a valid packet without
  // messages.
  if (r.AtEnd()) return PacketError::Empty;
  while (!r.AtEnd()) {
    std::uint8_t type = r.U8();
    auto body = r.Blob(kMaxMessageBytes);
    std::optional<Message> m;
    if (r.ok()) m = DecodeMessage(type, body);
    if (!m) {
      // Takes back the messages this packet had already added, while those from earlier calls stay
      // in `out`.
      out.resize(before);
      return PacketError::Malformed;
    }
    out.push_back(std::move(*m));
  }
  return PacketError::None;
}

Bytes EncodeRefusal(std::uint8_t version, FailCode code, const std::string& message) {
  // The packet starts with the version passed in, not with kProtocolVersion, so that the peer's
  // own version check accepts it. The reason should stay within kMaxReasonBytes, as the decoder
  // refuses a longer one.
  Bytes out{version};
  EncodeMessage(out, msg::Refused{code, message});
  return out;
}

std::optional<msg::Refused> DecodeRefusal(std::span<const std::uint8_t> packet) {
  // Needs at least the version and type bytes. The version itself is deliberately not compared,
  // and whatever follows the first message is ignored, unlike in DecodePacket.
  if (packet.size() < 2 || packet.size() > kMaxPacketBytes) return std::nullopt;
  ByteReader r(packet.subspan(1));
  if (r.U8() != static_cast<std::uint8_t>(MsgType::Refused)) return std::nullopt;
  auto body = r.Blob(kMaxMessageBytes);
  if (!r.ok()) return std::nullopt;
  std::optional<Message> m = DecodeMessage(static_cast<std::uint8_t>(MsgType::Refused), body);
  if (!m) return std::nullopt;
  return std::get<msg::Refused>(*m);
}

// Meant for versions that differ: equal ones would fall through to the text about a newer game.
std::string WireMismatchReason(std::uint8_t theirs) {
  const std::string ours = std::to_string(kProtocolVersion), other = std::to_string(theirs);
  if (theirs < kProtocolVersion)
    return "this game is older than the server (wire version " + other + ", the server speaks " + ours +
           "): update the game";
  return "this game is newer than the server (wire version " + other + ", the server speaks " + ours +
         "): the server needs an update";
}

// ------------------------------------------------------------ packets

Bytes& PacketWriter::Room(std::size_t bytes) {
  if (used_ == 0 || Packet(used_ - 1).size() + bytes > kMaxPacketBytes) {
    // Packet number used_ lives in more_[used_ - 1], so a buffer is added only if that slot does
    // not exist yet. With used_ at 1 and more_ empty, this creates more_[0].
    if (used_ > 0 && used_ > more_.size()) more_.emplace_back().reserve(256);
    Bytes& p = Packet(used_);
    if (p.capacity() == 0) p.reserve(256);
    // Reset leaves the old bytes in first_, so they must be dropped here before the new version
    // byte is written.
    p.clear();
    p.push_back(kProtocolVersion);
    ++used_;
  }
  return Packet(used_ - 1);
}

void PacketWriter::Reset() {
  // Spare buffers, or a first one grown past a few datagrams, are given
  // back: a peer that once took a room's whole state must not keep it.
  constexpr std::size_t kKeptCapacity = 4096;
  more_.clear();
  more_.shrink_to_fit();
  // Swapping with a temporary frees the memory; clear() would keep the capacity.
  if (first_.capacity() > kKeptCapacity) Bytes().swap(first_);
  used_ = 0;
  messages_ = 0;
}

// Encoding into scratch_ first gives the size needed to choose the packet, and means that a
// message too large to encode leaves the packets untouched.
bool PacketWriter::Add(const Message& m) {
  scratch_.clear();
  if (!EncodeMessage(scratch_, m)) return false;
  AddEncoded(scratch_);
  return true;
}

void PacketWriter::AddEncoded(std::span<const std::uint8_t> encoded) {
  // Room does not check that a fresh packet is large enough, so `encoded` may be at most
  // kMaxPacketBytes - 1 bytes, which any output of EncodeMessage satisfies.
  Bytes& p = Room(encoded.size());
  p.insert(p.end(), encoded.begin(), encoded.end());
  ++messages_;
}

std::vector<Bytes> PacketWriter::Take() {
  std::vector<Bytes> out;
  if (used_ > 0) {
    out.reserve(used_);
    out.push_back(std::move(first_));
    // Stops at used_, so spare buffers are not handed out as packets; the order is the order of
    // adding.
    for (std::size_t i = 1; i < used_; ++i) out.push_back(std::move(more_[i - 1]));
  }
  // A fresh vector has no capacity, which makes Room reserve again for the next packet.
  first_ = Bytes();
  more_.clear();
  used_ = 0;
  messages_ = 0;
  return out;
}

std::string CleanName(std::string_view name) {
  std::string out;
  out.reserve(std::min(name.size(), kMaxNameBytes));
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The lead byte's high bits give the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives
    // 3, 0xF0 gives 4. A continuation byte such as 0x80 gives 0, since no sequence starts there.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > name.size()) {  // a stray or cut-off byte
      ++i;
      continue;
    }
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) valid = valid && (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      // Skips only the lead byte, so what follows is examined afresh: in C3 41 the C3 is dropped
      // and the letter A survives.
      ++i;
      continue;
    }
    // C0 controls, DEL, and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
    const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
    if (!control) {
      // Stops for good instead of trying shorter characters further on: with 63 bytes kept, a
      // 2-byte character ends the name even if a plain letter follows.
      if (out.size() + len > kMaxNameBytes) break;
      out.append(name.substr(i, len));
    }
    i += len;
  }
  // Can be empty, for example when the input held nothing but control characters, so callers that
  // need a name must check.
  return out;
}

bool PlausiblePlace(Vec3 position, float rotation) {
  // The finiteness test is needed besides the limit because a NaN compares false with everything
  // and would pass the limit alone. The rotation shares the coordinates' limit, and exactly 1e6 is
  // still accepted.
  for (float v : {position.x, position.y, position.z, rotation})
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
  return true;
}

}  // namespace qm
