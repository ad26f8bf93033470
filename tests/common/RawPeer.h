// A client that speaks the wire protocol directly over a MemoryNetwork, as a
// cheat would: it sends exactly the messages (or bytes) it is given and keeps
// everything the server sends it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/Transport.h"

namespace qm::test {

class RawPeer {
 public:
  explicit RawPeer(MemoryNetwork& net) : t_(net.Connect()) {}
  void Send(std::initializer_list<Message> messages, Channel ch = Channel::Reliable) {
    PacketWriter w;
    for (auto& m : messages) w.Add(m);
    for (auto& p : w.Take()) t_->Send(kServerPeer, ch, p);
  }
  void Send(const Message& m, Channel ch = Channel::Reliable) { Send({m}, ch); }
  void SendRaw(const Bytes& bytes) { t_->Send(kServerPeer, Channel::Reliable, bytes); }
  // Everything received so far.
  std::vector<Message>& Inbox() {
    std::vector<TransportEvent> ev;
    t_->Poll(ev);
    for (auto& e : ev) {
      if (e.kind == TransportEvent::Kind::Disconnected) disconnected = true;
      if (e.kind == TransportEvent::Kind::Received) {
        raw.push_back(e.data);
        DecodePacket(e.data, inbox_);
      }
    }
    return inbox_;
  }
  template <class T>
  const T* Last() {
    auto& in = Inbox();
    for (auto it = in.rbegin(); it != in.rend(); ++it)
      if (auto* m = std::get_if<T>(&*it)) return m;
    return nullptr;
  }
  // The actor number the room gave it once joined, else 0.
  std::int32_t Actor() {
    const msg::Joined* joined = Last<msg::Joined>();
    return joined ? joined->localActor : 0;
  }
  bool disconnected = false;
  // Every packet as it came, version byte and all.
  std::vector<Bytes> raw;

 private:
  std::unique_ptr<MemoryTransport> t_;
  std::vector<Message> inbox_;
};

}  // namespace qm::test
