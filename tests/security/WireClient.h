// A client of the wire protocol on a real ENet connection, with nothing of
// the game: it sends exactly the messages (or bytes) it is given, which is
// what a cheat or a broken client does. Bound to a chosen loopback address
// so floods can come from 127.0.0.2 while players use 127.0.0.1.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/multiplayer/Protocol.h"

namespace qm::test {

inline double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class WireClient {
 public:
  WireClient(std::uint16_t port, const char* from = "127.0.0.1") {
    enet_initialize();
    ENetAddress local{};
    enet_address_set_host_ip(&local, from);
    local.port = 0;
    host_ = enet_host_create(&local, 1, 2, 0, 0);
    if (!host_) return;
    ENetAddress server{};
    enet_address_set_host_ip(&server, "127.0.0.1");
    server.port = port;
    peer_ = enet_host_connect(host_, &server, 2, 0);
  }
  ~WireClient() {
    if (!host_) return;
    if (peer_ && peer_->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(peer_, 0);
    enet_host_destroy(host_);
  }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  void Send(std::initializer_list<Message> messages, Channel ch = Channel::Reliable) {
    PacketWriter w;
    for (auto& m : messages) w.Add(m);
    for (auto& p : w.Take()) SendBytes(p, ch);
  }
  void SendBytes(const std::vector<std::uint8_t>& bytes, Channel ch = Channel::Reliable, std::uint8_t channelId = 255) {
    if (!connected) return;
    const bool reliable = ch == Channel::Reliable;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (enet_peer_send(peer_, channelId != 255 ? channelId : (reliable ? 0 : 1), p) != 0) enet_packet_destroy(p);
  }
  // One ENet command of our own making on this connection's session, past
  // the library's sender (which would never send it): the first fragment of
  // a reliable packet of `total` bytes whose other fragments never follow,
  // on any channel id, even one never opened.
  void SendFirstFragment(std::uint16_t sequence, std::uint32_t total, std::uint8_t channelId = 0) {
    if (!connected) return;
    constexpr std::uint16_t kFragment = 1200;
    std::vector<std::uint8_t> d;
    auto put16 = [&d](std::uint32_t v) {
      d.push_back(static_cast<std::uint8_t>(v >> 8));
      d.push_back(static_cast<std::uint8_t>(v));
    };
    auto put32 = [&](std::uint32_t v) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    };
    put16(peer_->outgoingPeerID | (peer_->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT) |
          ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
    put16(enet_time_get() & 0xFFFF);
    d.push_back(static_cast<std::uint8_t>(static_cast<int>(ENET_PROTOCOL_COMMAND_SEND_FRAGMENT) |
                                          static_cast<int>(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)));
    d.push_back(channelId);
    put16(sequence);  // the command's own number
    put16(sequence);  // the packet's first number
    put16(kFragment);
    put32((total + kFragment - 1) / kFragment);
    put32(0);  // fragment number
    put32(total);
    put32(0);  // offset
    d.resize(d.size() + kFragment, 0x5A);
    ENetBuffer b{d.data(), d.size()};
    enet_socket_send(host_->socket, &peer_->address, &b, 1);
  }
  // The next reliable number this side would use on channel 0.
  std::uint16_t NextReliableSequence() const {
    if (!connected || !peer_->channels) return 0;
    return static_cast<std::uint16_t>(peer_->channels[0].outgoingReliableSequenceNumber + 1);
  }
  // Drops the connection without a word, as a crashed or hostile client does.
  void Vanish() {
    if (peer_) enet_peer_reset(peer_);
    connected = false;
  }
  void Flush() {
    if (host_) enet_host_flush(host_);
  }
  // Takes what arrived, waiting up to waitMs for the first event.
  void Pump(int waitMs = 0) {
    if (!host_) return;
    ENetEvent ev;
    for (int n = 0; n < 256 && enet_host_service(host_, &ev, static_cast<enet_uint32>(waitMs)) > 0; ++n) {
      waitMs = 0;
      if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
        connected = false;
        disconnected = true;
      }
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        DecodePacket(std::span<const std::uint8_t>(ev.packet->data, ev.packet->dataLength), inbox);
        enet_packet_destroy(ev.packet);
      }
    }
  }
  template <class T>
  const T* Last() const {
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it)
      if (auto* m = std::get_if<T>(&*it)) return m;
    return nullptr;
  }
  ENetHost* Host() { return host_; }
  ENetPeer* Peer() { return peer_; }

  bool connected = false, disconnected = false;
  std::vector<Message> inbox;

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
};

}  // namespace qm::test
