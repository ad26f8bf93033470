#include "platform/multiplayer/Protocol.h"

#include <cstring>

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
  }
  return "unknown";
}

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
  }
  return "?";
}

bool IsClientMessage(MsgType t) { return static_cast<std::uint8_t>(t) < static_cast<std::uint8_t>(MsgType::Welcome); }

namespace {

// ------------------------------------------------------------ values

void PutValue(ByteWriter& w, const NetValue& v) {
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
    case 3: return r.Str(kMaxMessageBytes);
    case 4: return r.Vec();
    case 5: {
      auto b = r.Blob(kMaxMessageBytes);
      return Bytes(b.begin(), b.end());
    }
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
    std::string key = r.Str(kMaxNameBytes);
    NetValue v = GetValue(r);
    // A repeated key is not something our encoder writes.
    if (!out.emplace(std::move(key), std::move(v)).second) r.Fail();
  }
  return out;
}

std::int32_t GetId(ByteReader& r) {
  std::uint32_t v = r.Var();
  if (v > 0x7FFFFFFFu) r.Fail();
  return static_cast<std::int32_t>(v);
}

void PutId(ByteWriter& w, std::int32_t v) { w.Var(static_cast<std::uint32_t>(v < 0 ? 0 : v)); }

FailCode GetCode(ByteReader& r) {
  std::uint8_t c = r.U8();
  if (c > static_cast<std::uint8_t>(FailCode::Flooding)) r.Fail();
  return static_cast<FailCode>(c);
}

void PutMember(ByteWriter& w, const msg::MemberInfo& m) {
  PutId(w, m.actor);
  w.Str(m.name);
  w.Str(m.userId);
}

msg::MemberInfo GetMember(ByteReader& r) {
  msg::MemberInfo m;
  m.actor = GetId(r);
  m.name = r.Str(kMaxNameBytes);
  m.userId = r.Str(kMaxNameBytes);
  return m;
}

// ------------------------------------------------------------ bodies

void Put(ByteWriter& w, const msg::Hello& m) { w.Str(m.gameVersion); w.Str(m.displayName); }
void Put(ByteWriter& w, const msg::SetName& m) { w.Str(m.displayName); }
void Put(ByteWriter& w, const msg::CreateRoom& m) { w.Str(m.room); w.U8(m.maxPlayers); }
void Put(ByteWriter& w, const msg::JoinRoom& m) { w.Str(m.room); }
void Put(ByteWriter&, const msg::LeaveRoom&) {}
void Put(ByteWriter& w, const msg::SetProperties& m) { PutProps(w, m.props); }
void Put(ByteWriter& w, const msg::SetRoomOpen& m) { w.Bool(m.open); }
void Put(ByteWriter& w, const msg::Rpc& m) {
  PutId(w, m.view);
  w.U8(static_cast<std::uint8_t>(m.target));
  w.SVar(m.targetActor);
  w.Str(m.method);
  PutArgs(w, m.args);
}
void Put(ByteWriter& w, const msg::Create& m) {
  PutId(w, m.firstView);
  w.Var(m.viewCount);
  w.Str(m.path);
  w.Vec(m.position);
  w.F32(m.rotation);
}
void Put(ByteWriter& w, const msg::Destroy& m) { PutId(w, m.view); }
void Put(ByteWriter& w, const msg::Transfer& m) { PutId(w, m.view); PutId(w, m.newOwner); }
void Put(ByteWriter& w, const msg::State& m) { PutId(w, m.view); w.Blob(m.payload); }
void Put(ByteWriter& w, const msg::Welcome& m) { w.Str(m.userId); }
void Put(ByteWriter& w, const msg::Refused& m) { w.U8(static_cast<std::uint8_t>(m.code)); w.Str(m.message); }
void Put(ByteWriter& w, const msg::CreateFailed& m) { w.U8(static_cast<std::uint8_t>(m.code)); w.Str(m.message); }
void Put(ByteWriter& w, const msg::JoinFailed& m) { w.U8(static_cast<std::uint8_t>(m.code)); w.Str(m.message); }
void Put(ByteWriter& w, const msg::Joined& m) {
  w.Bool(m.created);
  w.Str(m.room);
  PutId(w, m.localActor);
  PutId(w, m.master);
  w.U8(m.maxPlayers);
  w.Bool(m.open);
  w.Var(static_cast<std::uint32_t>(m.members.size()));
  for (auto& mem : m.members) PutMember(w, mem);
  PutProps(w, m.props);
}
void Put(ByteWriter& w, const msg::MemberJoined& m) { PutMember(w, m.member); }
void Put(ByteWriter& w, const msg::MemberLeft& m) { PutId(w, m.actor); PutId(w, m.newMaster); }
void Put(ByteWriter& w, const msg::MemberRenamed& m) { PutId(w, m.actor); w.Str(m.name); }
void Put(ByteWriter& w, const msg::Properties& m) { PutId(w, m.setter); PutProps(w, m.props); }
void Put(ByteWriter& w, const msg::RpcFrom& m) {
  PutId(w, m.sender);
  PutId(w, m.view);
  w.Str(m.method);
  PutArgs(w, m.args);
}
void Put(ByteWriter& w, const msg::CreatedFrom& m) {
  PutId(w, m.creator);
  PutId(w, m.owner);
  PutId(w, m.firstView);
  w.Var(m.viewCount);
  w.Str(m.path);
  w.Vec(m.position);
  w.F32(m.rotation);
}
void Put(ByteWriter& w, const msg::DestroyedFrom& m) { PutId(w, m.sender); PutId(w, m.view); }
void Put(ByteWriter& w, const msg::OwnerChanged& m) { PutId(w, m.sender); PutId(w, m.view); PutId(w, m.newOwner); }
void Put(ByteWriter& w, const msg::StateFrom& m) { PutId(w, m.view); w.Blob(m.payload); }

template <class T>
T Get(ByteReader& r);

template <> msg::Hello Get(ByteReader& r) {
  msg::Hello m;
  m.gameVersion = r.Str(kMaxVersionBytes);
  m.displayName = r.Str(kMaxNameBytes);
  return m;
}
template <> msg::SetName Get(ByteReader& r) { return {.displayName = r.Str(kMaxNameBytes)}; }
template <> msg::CreateRoom Get(ByteReader& r) {
  msg::CreateRoom m;
  m.room = r.Str(kMaxNameBytes);
  m.maxPlayers = r.U8();
  return m;
}
template <> msg::JoinRoom Get(ByteReader& r) { return {.room = r.Str(kMaxNameBytes)}; }
template <> msg::LeaveRoom Get(ByteReader&) { return {}; }
template <> msg::SetProperties Get(ByteReader& r) { return {.props = GetProps(r)}; }
template <> msg::SetRoomOpen Get(ByteReader& r) { return {.open = r.Bool()}; }
template <> msg::Rpc Get(ByteReader& r) {
  msg::Rpc m;
  m.view = GetId(r);
  std::uint8_t t = r.U8();
  if (t > static_cast<std::uint8_t>(RpcTarget::Player)) r.Fail();
  m.target = static_cast<RpcTarget>(t);
  m.targetActor = r.SVar();
  m.method = r.Str(kMaxNameBytes);
  m.args = GetArgs(r);
  return m;
}
template <> msg::Create Get(ByteReader& r) {
  msg::Create m;
  m.firstView = GetId(r);
  m.viewCount = r.Var();
  if (m.viewCount > kMaxViewsPerCreate) r.Fail();
  m.path = r.Str(kMaxPathBytes);
  m.position = r.Vec();
  m.rotation = r.F32();
  return m;
}
template <> msg::Destroy Get(ByteReader& r) { return {.view = GetId(r)}; }
template <> msg::Transfer Get(ByteReader& r) {
  msg::Transfer m;
  m.view = GetId(r);
  m.newOwner = GetId(r);
  return m;
}
template <> msg::State Get(ByteReader& r) {
  msg::State m;
  m.view = GetId(r);
  auto b = r.Blob(kMaxStatePayload);
  m.payload.assign(b.begin(), b.end());
  return m;
}
template <> msg::Welcome Get(ByteReader& r) { return {.userId = r.Str(kMaxNameBytes)}; }
template <class F>
F GetFailure(ByteReader& r) {
  F m;
  m.code = GetCode(r);
  m.message = r.Str(kMaxReasonBytes);
  return m;
}
template <> msg::Refused Get(ByteReader& r) { return GetFailure<msg::Refused>(r); }
template <> msg::CreateFailed Get(ByteReader& r) { return GetFailure<msg::CreateFailed>(r); }
template <> msg::JoinFailed Get(ByteReader& r) { return GetFailure<msg::JoinFailed>(r); }
template <> msg::Joined Get(ByteReader& r) {
  msg::Joined m;
  m.created = r.Bool();
  m.room = r.Str(kMaxNameBytes);
  m.localActor = GetId(r);
  m.master = GetId(r);
  m.maxPlayers = r.U8();
  m.open = r.Bool();
  std::uint32_t n = r.Var();
  if (n > kMaxMembers) r.Fail();
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) m.members.push_back(GetMember(r));
  m.props = GetProps(r);
  return m;
}
template <> msg::MemberJoined Get(ByteReader& r) { return {.member = GetMember(r)}; }
template <> msg::MemberLeft Get(ByteReader& r) {
  msg::MemberLeft m;
  m.actor = GetId(r);
  m.newMaster = GetId(r);
  return m;
}
template <> msg::MemberRenamed Get(ByteReader& r) {
  msg::MemberRenamed m;
  m.actor = GetId(r);
  m.name = r.Str(kMaxNameBytes);
  return m;
}
template <> msg::Properties Get(ByteReader& r) {
  msg::Properties m;
  m.setter = GetId(r);
  m.props = GetProps(r);
  return m;
}
template <> msg::RpcFrom Get(ByteReader& r) {
  msg::RpcFrom m;
  m.sender = GetId(r);
  m.view = GetId(r);
  m.method = r.Str(kMaxNameBytes);
  m.args = GetArgs(r);
  return m;
}
template <> msg::CreatedFrom Get(ByteReader& r) {
  msg::CreatedFrom m;
  m.creator = GetId(r);
  m.owner = GetId(r);
  m.firstView = GetId(r);
  m.viewCount = r.Var();
  if (m.viewCount > kMaxViewsPerCreate) r.Fail();
  m.path = r.Str(kMaxPathBytes);
  m.position = r.Vec();
  m.rotation = r.F32();
  return m;
}
template <> msg::DestroyedFrom Get(ByteReader& r) {
  msg::DestroyedFrom m;
  m.sender = GetId(r);
  m.view = GetId(r);
  return m;
}
template <> msg::OwnerChanged Get(ByteReader& r) {
  msg::OwnerChanged m;
  m.sender = GetId(r);
  m.view = GetId(r);
  m.newOwner = GetId(r);
  return m;
}
template <> msg::StateFrom Get(ByteReader& r) {
  msg::StateFrom m;
  m.view = GetId(r);
  auto b = r.Blob(kMaxStatePayload);
  m.payload.assign(b.begin(), b.end());
  return m;
}

template <class T>
std::optional<Message> Finish(ByteReader& r) {
  T m = Get<T>(r);
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  return Message(std::move(m));
}

std::size_t VarSize(std::size_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

bool EncodeMessage(std::vector<std::uint8_t>& out, const Message& m) {
  const std::size_t start = out.size();
  out.push_back(static_cast<std::uint8_t>(TypeOf(m)));
  // Room for the longest length prefix; moved down once the body is known.
  out.insert(out.end(), 3, 0);
  const std::size_t bodyAt = out.size();
  ByteWriter w(out);
  std::visit([&w](const auto& v) { Put(w, v); }, m);
  const std::size_t body = out.size() - bodyAt;
  if (body > kMaxMessageBytes) {
    out.resize(start);
    return false;
  }
  const std::size_t lenBytes = VarSize(body);
  std::uint8_t prefix[3];
  std::size_t v = body;
  for (std::size_t i = 0; i < lenBytes; ++i) {
    prefix[i] = static_cast<std::uint8_t>((v & 0x7F) | (i + 1 < lenBytes ? 0x80 : 0));
    v >>= 7;
  }
  std::memcpy(out.data() + start + 1, prefix, lenBytes);
  if (lenBytes < 3) {
    std::memmove(out.data() + start + 1 + lenBytes, out.data() + bodyAt, body);
    out.resize(start + 1 + lenBytes + body);
  }
  return true;
}

std::optional<Message> DecodeMessage(std::uint8_t type, std::span<const std::uint8_t> body) {
  ByteReader r(body);
  switch (static_cast<MsgType>(type)) {
    case MsgType::Hello: return Finish<msg::Hello>(r);
    case MsgType::SetName: return Finish<msg::SetName>(r);
    case MsgType::CreateRoom: return Finish<msg::CreateRoom>(r);
    case MsgType::JoinRoom: return Finish<msg::JoinRoom>(r);
    case MsgType::LeaveRoom: return Finish<msg::LeaveRoom>(r);
    case MsgType::SetProperties: return Finish<msg::SetProperties>(r);
    case MsgType::SetRoomOpen: return Finish<msg::SetRoomOpen>(r);
    case MsgType::Rpc: return Finish<msg::Rpc>(r);
    case MsgType::Create: return Finish<msg::Create>(r);
    case MsgType::Destroy: return Finish<msg::Destroy>(r);
    case MsgType::Transfer: return Finish<msg::Transfer>(r);
    case MsgType::State: return Finish<msg::State>(r);
    case MsgType::Welcome: return Finish<msg::Welcome>(r);
    case MsgType::Refused: return Finish<msg::Refused>(r);
    case MsgType::CreateFailed: return Finish<msg::CreateFailed>(r);
    case MsgType::JoinFailed: return Finish<msg::JoinFailed>(r);
    case MsgType::Joined: return Finish<msg::Joined>(r);
    case MsgType::MemberJoined: return Finish<msg::MemberJoined>(r);
    case MsgType::MemberLeft: return Finish<msg::MemberLeft>(r);
    case MsgType::MemberRenamed: return Finish<msg::MemberRenamed>(r);
    case MsgType::Properties: return Finish<msg::Properties>(r);
    case MsgType::RpcFrom: return Finish<msg::RpcFrom>(r);
    case MsgType::CreatedFrom: return Finish<msg::CreatedFrom>(r);
    case MsgType::DestroyedFrom: return Finish<msg::DestroyedFrom>(r);
    case MsgType::OwnerChanged: return Finish<msg::OwnerChanged>(r);
    case MsgType::StateFrom: return Finish<msg::StateFrom>(r);
  }
  return std::nullopt;
}

PacketError DecodePacket(std::span<const std::uint8_t> packet, std::vector<Message>& out) {
  if (packet.empty()) return PacketError::Empty;
  if (packet.size() > kMaxPacketBytes) return PacketError::TooLarge;
  if (packet[0] != kProtocolVersion) return PacketError::Version;
  const std::size_t before = out.size();
  ByteReader r(packet.subspan(1));
  if (r.AtEnd()) return PacketError::Empty;
  while (!r.AtEnd()) {
    std::uint8_t type = r.U8();
    auto body = r.Blob(kMaxMessageBytes);
    std::optional<Message> m;
    if (r.ok()) m = DecodeMessage(type, body);
    if (!m) {
      out.resize(before);
      return PacketError::Malformed;
    }
    out.push_back(std::move(*m));
  }
  return PacketError::None;
}

// ------------------------------------------------------------ packets

Bytes& PacketWriter::Room(std::size_t bytes) {
  if (packets_.empty() || packets_.back().size() + bytes > kMaxPacketBytes) {
    packets_.emplace_back();
    packets_.back().reserve(256);
    packets_.back().push_back(kProtocolVersion);
  }
  return packets_.back();
}

bool PacketWriter::Add(const Message& m) {
  scratch_.clear();
  if (!EncodeMessage(scratch_, m)) return false;
  AddEncoded(scratch_);
  return true;
}

void PacketWriter::AddEncoded(std::span<const std::uint8_t> encoded) {
  Bytes& p = Room(encoded.size());
  p.insert(p.end(), encoded.begin(), encoded.end());
  ++messages_;
}

std::vector<Bytes> PacketWriter::Take() {
  std::vector<Bytes> out;
  out.swap(packets_);
  messages_ = 0;
  return out;
}

}  // namespace qm
