/*
 * One thread services one ENet host and turns its events into forwards. Two maps hold the state,
 * peer to group and group to peers, and they must change together: the first four-byte packet
 * enters a peer in both, and a disconnect takes it out of both. Forwards are queued while a batch
 * of events is handled, and the loop looks at the stop flag between batches.
 */
#include "bench/multiplayer/RawForwarder.h"

#include <enet/enet.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace qm {

bool RunRawForwarder(std::uint16_t port, const std::atomic<bool>& stop) {
  if (enet_initialize() != 0) return false;
  ENetAddress addr{};
  enet_address_set_host_ip(&addr, "127.0.0.1");
  addr.port = port;
  ENetHost* host = enet_host_create(&addr, 4095, 2, 0, 0);
  if (!host) return false;
  std::unordered_map<ENetPeer*, std::uint32_t> groupOf;
  std::unordered_map<std::uint32_t, std::vector<ENetPeer*>> groups;
  while (!stop.load(std::memory_order_relaxed)) {
    ENetEvent ev;
    // Waits up to 5 ms for the first event, then takes the rest without waiting.
    int wait = 5;
    while (enet_host_service(host, &ev, static_cast<enet_uint32>(wait)) > 0) {
      wait = 0;
      if (ev.type == ENET_EVENT_TYPE_CONNECT) {
        // Zero deceleration keeps ENet from throttling, and so dropping, unreliable packets when
        // round trips grow.
        enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
      } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
        // ENet reuses peer slots, so a stale entry would put a newcomer in the old group.
        auto it = groupOf.find(ev.peer);
        if (it != groupOf.end()) {
          std::erase(groups[it->second], ev.peer);
          groupOf.erase(it);
        }
      } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
        auto it = groupOf.find(ev.peer);
        if (it == groupOf.end()) {
          // Nothing is forwarded for a peer before its group is known.
          if (ev.packet->dataLength != 4) {
            enet_packet_destroy(ev.packet);
            continue;
          }
          std::uint32_t g = 0;
          std::memcpy(&g, ev.packet->data, 4);
          groupOf[ev.peer] = g;
          groups[g].push_back(ev.peer);
          enet_packet_destroy(ev.packet);
          continue;
        }
        for (ENetPeer* other : groups[it->second]) {
          if (other == ev.peer) continue;
          ENetPacket* p = enet_packet_create(ev.packet->data, ev.packet->dataLength, ev.packet->flags & ENET_PACKET_FLAG_RELIABLE);
          // ENet owns the packet only if the send succeeds.
          if (enet_peer_send(other, ev.channelID, p) != 0) enet_packet_destroy(p);
        }
        enet_packet_destroy(ev.packet);
      }
    }
    enet_host_flush(host);
  }
  enet_host_destroy(host);
  return true;
}

}  // namespace qm
