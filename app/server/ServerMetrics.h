// The room server's metrics as Prometheus text: rooms, members, peers,
// messages and bytes each way, refusals by reason, the relay latency
// histogram, and the room directory's health when the server is part of a
// fleet. Built on the serving thread from what it owns, then handed to the
// HTTP thread as text (ops::MetricsBoard).
#pragma once

#include <cstdint>
#include <string>

#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

struct DirectoryHealth {
  bool enabled = false;  // false: a server alone, no directory lines
  bool up = false;
  std::uint64_t commands = 0, errors = 0, reconnects = 0;
  std::size_t fleetHomes = 0;
  std::size_t rooms = 0;  // codes this server holds in the directory
};

struct ServerSnapshot {
  std::size_t shards = 1, peers = 0, rooms = 0, members = 0, views = 0, buffered = 0;
  std::size_t webPeers = 0;
  const ServerCounters* counters = nullptr;
  DirectoryHealth directory;
};

std::string RenderServerMetrics(const ServerSnapshot& s);

}  // namespace qm
