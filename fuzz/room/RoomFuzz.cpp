// A stateful fuzzer of the room server core: a few peers over an in-memory
// network send random sequences of well-formed messages (hello, create,
// join, leave, network creation and destruction, state, calls to every
// target group, properties, ownership, renames, disconnects). After every
// step the server's books must agree (one room per peer at most, masters
// that are members, nothing outliving its creator or sender), and once
// everyone has gone nothing may be left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomServerCore.h"

namespace {

using namespace qm;

// Deals out the fuzz input as typed values. Reads past the end give zero, so a half-read operation
// completes and a run depends on its bytes alone.
class Input {
 public:
  Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool More() const { return i_ < n_; }
  std::uint8_t U8() { return i_ < n_ ? d_[i_++] : 0; }
  std::int32_t I32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(U8()) << (8 * k);
    return static_cast<std::int32_t>(v);
  }
  float F32() {
    std::uint32_t v = static_cast<std::uint32_t>(I32());
    float f;
    static_assert(sizeof f == sizeof v);
    __builtin_memcpy(&f, &v, sizeof f);
    return f;
  }
  // The length is one byte modulo max + 1, so a max of 70 turns byte 75 into 4 characters. They
  // may be anything, zero bytes included.
  std::string Str(std::size_t max) {
    std::size_t len = U8() % (max + 1);
    std::string s;
    for (std::size_t k = 0; k < len; ++k) s.push_back(static_cast<char>(U8()));
    return s;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_, i_ = 0;
};

// A seat some peer was given, so any peer may try to take it back.
struct Ticket {
  std::string room, token;
  std::int32_t actor = 0;
  // How many messages came since the seat was given, state updates aside. Resume and Ack quote it
  // to the server.
  std::uint32_t received = 0;
};

// A null t means the peer is disconnected, and Send and Drain need it set. The seat outlives the
// connection, so a peer that comes back can still ask for its old place.
struct FuzzPeer {
  std::unique_ptr<MemoryTransport> t;
  std::int32_t actor = 0;  // the last actor number a Joined gave it
  Ticket seat;
  void Send(const Message& m, Channel ch = Channel::Reliable) {
    PacketWriter w;
    w.Add(m);
    for (auto& p : w.Take()) t->Send(kServerPeer, ch, p);
  }
  void Drain() {
    std::vector<TransportEvent> ev;
    t->Poll(ev);
    std::vector<Message> ms;
    for (auto& e : ev) {
      if (e.kind != TransportEvent::Kind::Received) continue;
      ms.clear();
      if (DecodePacket(e.data, ms) != PacketError::None) std::abort();  // the server sent garbage
      for (auto& m : ms) {
        if (auto* j = std::get_if<msg::Joined>(&m)) {
          actor = j->localActor;
          // A new seat starts its count at zero. Resumed, below, changes the room, actor and token
          // but leaves the count running, since the seat goes on from there.
          seat = Ticket{j->room, j->seatToken, j->localActor, 0};
        } else if (auto* r = std::get_if<msg::Resumed>(&m)) {
          actor = r->actor;
          seat.room = r->room;
          seat.actor = r->actor;
          seat.token = r->token;
        } else if (!std::holds_alternative<msg::StateFrom>(m)) {
          // State goes over the unreliable channel and may be lost, so counting it would let the
          // two ends drift apart.
          seat.received++;
        }
      }
    }
  }
};

const char* const kRooms[] = {"AAAAA", "BBBBB", "CCCCC"};
const char* const kKeys[] = {"map", "gamemode", "gamemodeprop", "x"};

NetValue Value(Input& in) {
  switch (in.U8() % 6) {
    case 0: return in.I32();
    case 1: return in.F32();
    case 2: return (in.U8() & 1) != 0;
    case 3: return in.Str(16);
    case 4: return Vec3{in.F32(), in.F32(), in.F32()};
    default: {
      Bytes b(in.U8() % 24);
      for (auto& x : b) x = in.U8();
      return b;
    }
  }
}

// An empty string from the server means its books agree; otherwise the text says what does not,
// and the run aborts on the spot, close to the step that caused it.
void Check(const RoomServerCore& server) {
  std::string why = server.CheckConsistency();
  if (!why.empty()) {
    std::fprintf(stderr, "room server books disagree: %s\n", why.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryNetwork net;
  auto listen = net.Listen();
  ServerLimits limits;
  // Small limits, so that a run of at most 400 operations can reach them.
  limits.maxSeatTtl = 60;
  limits.maxReplayMessages = 64;  // reached within a run
  limits.maxBufferedPerSender = 8;
  limits.maxObjectsPerMember = 6;
  limits.maxMessagesPerSecond = 200;
  RoomServerCore server(*listen, limits);
  double now = 0;
  // The one way time moves in the main loop: 0.02 seconds on, network clock first, then the
  // server, then the check of its books.
  auto step = [&] {
    now += 0.02;
    net.SetTime(now);
    server.Step(now);
    Check(server);
  };

  std::vector<FuzzPeer> peers(4);
  for (auto& p : peers) p.t = net.Connect();
  step();
  Input in(data, size);
  for (int ops = 0; in.More() && ops < 400; ++ops) {
    FuzzPeer& p = peers[in.U8() % peers.size()];
    // A dropped peer spends its turn reconnecting. Its actor goes back to 0 until it joins or
    // resumes, but its seat is kept.
    if (!p.t) {
      p.t = net.Connect();
      p.actor = 0;
      step();
      continue;
    }
    // With actor 0 this is 0, so a peer in no room draws its own views from 1 to 8, which overlap
    // the scene views.
    const std::int32_t mine = p.actor * kViewIdsPerActor;
    auto view = [&]() -> std::int32_t {
      switch (in.U8() % 4) {
        case 0: return 1 + in.U8() % 4;                                       // a scene view
        case 1: return mine + 1 + in.U8() % 8;                                // its own
        case 2: return (1 + in.U8() % 6) * kViewIdsPerActor + 1 + in.U8() % 8;  // anyone's
        default: return in.I32();
      }
    };
    switch (in.U8() % 16) {
      case 0: p.Send(msg::Hello{in.U8() % 4 ? "1.0" : "2.0", in.Str(12)}); break;
      case 1: {
        static const std::uint32_t kTtls[] = {0, 1, 60, kMaxSeatTtl};
        p.Send(msg::CreateRoom{kRooms[in.U8() % 3], static_cast<std::uint8_t>(in.U8() % 5), kTtls[in.U8() % 4]});
        break;
      }
      case 2: p.Send(msg::JoinRoom{kRooms[in.U8() % 3]}); break;
      case 3: p.Send(msg::LeaveRoom{}); break;
      case 4: {
        PropertyMap props;
        props[kKeys[in.U8() % 4]] = Value(in);
        p.Send(msg::SetProperties{props});
        break;
      }
      case 5: p.Send(msg::SetRoomOpen{(in.U8() & 1) != 0}); break;
      case 6: {
        NetArgs args;
        for (int k = in.U8() % 3; k > 0; --k) args.push_back(Value(in));
        const auto target = static_cast<RpcTarget>(in.U8() % 4);
        p.Send(msg::Rpc{view(), target, static_cast<std::int32_t>(in.U8() % 6), in.Str(8), args});
        break;
      }
      case 7: {
        Vec3 at{in.F32(), in.F32(), 0};
        p.Send(msg::Create{view(), 1u + in.U8() % 3, in.U8() & 1 ? "Characters/Wizard" : "Pickups/Health", at, 0});
        break;
      }
      case 8: p.Send(msg::Destroy{view()}); break;
      case 9: p.Send(msg::Transfer{view(), static_cast<std::int32_t>(in.U8() % 6)}); break;
      case 10: {
        Bytes payload(in.U8() % 20);
        for (auto& x : payload) x = in.U8();
        p.Send(msg::State{view(), payload}, Channel::Unreliable);
        break;
      }
      case 11: p.Send(msg::SetName{in.Str(70)}); break;
      case 12:
        p.t.reset();  // gone without a word
        break;
      case 13: {
        // Its own seat, another's, or one with a bent token or count.
        Ticket t = peers[in.U8() % peers.size()].seat;
        // Flipping the lowest bit of one character gives a token that is wrong but has the right
        // length. The test for an empty token also avoids a remainder by zero.
        if (in.U8() % 4 == 0 && !t.token.empty()) t.token[in.U8() % t.token.size()] ^= 1;
        // Shifts the count by -2 to 2. It is unsigned, so 0 less 1 becomes 4294967295, a claim to
        // have received far more than was ever sent.
        if (in.U8() % 4 == 0) t.received += in.U8() % 5 - 2;
        if (in.U8() % 8 == 0) t.actor = in.U8() % 6;
        p.Send(msg::Resume{t.room, t.actor, t.token, t.received, in.U8() % 3 == 0});
        break;
      }
      // Three times in four the true count, otherwise any 32-bit number.
      case 14: p.Send(msg::Ack{in.U8() % 4 ? p.seat.received : static_cast<std::uint32_t>(in.I32())}); break;
      default:
        step();
        break;
    }
    // Everyone reads after each operation, so actors, seats and counts are up to date before the
    // next one uses them.
    for (auto& q : peers)
      if (q.t) q.Drain();
    // Without a step, messages from several operations pile up and reach the server in one go.
    if (in.U8() % 2) step();
  }
  for (int i = 0; i < 3; ++i) step();
  for (auto& p : peers) p.t.reset();
  for (int i = 0; i < 5; ++i) step();
  // Kept seats end with their time to live.
  now += limits.maxSeatTtl + 1;
  // The jump of 61 seconds outlasts the longest seat the limits allow, and these steps let the
  // server act on it. After that every count must be zero.
  step();
  step();
  if (server.PeerCount() || server.RoomCount() || server.ViewCount() || server.BufferedCallCount()) {
    std::fprintf(stderr, "left behind: %zu peers, %zu rooms, %zu views, %zu calls\n", server.PeerCount(),
                 server.RoomCount(), server.ViewCount(), server.BufferedCallCount());
    std::abort();
  }
  return 0;
}
