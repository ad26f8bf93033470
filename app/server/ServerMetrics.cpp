/*
 * Turns a snapshot of one server's state into a single string of metrics in the Prometheus text
 * format. Values flow one way, from the snapshot through two small helpers or direct family and
 * sample calls into a local text builder, whose text is returned at the end. The plain gauges are
 * written every time, while the traffic counters and the directory metrics each depend on their
 * own condition. Order matters, because a family is declared before its samples and they follow it
 * without another family in between.
 */
#include "app/server/ServerMetrics.h"

#include "platform/ops/PromText.h"

namespace qm {
namespace {

// Declares a family and writes its one unlabelled sample, so it suits only names used once per
// render; a metric with several labelled samples calls Family once and Sample repeatedly instead.
void Gauge(ops::PromText& t, const char* name, const char* help, double v) {
  t.Family(name, "gauge", help);
  t.Sample(name, v);
}

// Takes the count as a 64-bit integer and hands it on without the cast to double that gauges get,
// which would lose exactness above 2^53.
void Counter(ops::PromText& t, const char* name, const char* help, std::uint64_t v) {
  t.Family(name, "counter", help);
  t.Sample(name, v);
}

}  // namespace

std::string RenderServerMetrics(const ServerSnapshot& s) {
  ops::PromText t;
  Gauge(t, "quillmarch_shards", "Shards (serving threads) of this server.", static_cast<double>(s.shards));
  Gauge(t, "quillmarch_peers", "Connected clients.", static_cast<double>(s.peers));
  Gauge(t, "quillmarch_web_peers", "Connected browser clients (WebSocket).", static_cast<double>(s.webPeers));
  Gauge(t, "quillmarch_rooms", "Rooms open on this server.", static_cast<double>(s.rooms));
  Gauge(t, "quillmarch_members", "Members of this server's rooms.", static_cast<double>(s.members));
  Gauge(t, "quillmarch_views", "Network views the rooms hold.", static_cast<double>(s.views));
  Gauge(t, "quillmarch_buffered_calls", "Buffered remote calls the rooms hold.", static_cast<double>(s.buffered));
  // A null pointer leaves out this whole block, so those series are absent rather than reported as
  // zero.
  if (const ServerCounters* c = s.counters) {
    Counter(t, "quillmarch_messages_in_total", "Messages received from clients.", c->messagesIn);
    Counter(t, "quillmarch_messages_out_total", "Messages sent to clients.", c->messagesOut);
    Counter(t, "quillmarch_bytes_in_total", "Payload bytes received from clients.", c->bytesIn);
    Counter(t, "quillmarch_bytes_out_total", "Payload bytes sent to clients.", c->bytesOut);
    Counter(t, "quillmarch_rooms_created_total", "Rooms created.", c->roomsCreated);
    Counter(t, "quillmarch_connections_total", "Connections accepted.", c->peersTotal);
    Counter(t, "quillmarch_stale_dropped_total", "Messages for a view its sender had just lost (not refusals).",
            c->staleDropped);
    // Declared once for three groups of samples: the fixed table, the per-code loop and the
    // directory line. All must come before the next Family call, and each needs a distinct reason
    // label to remain a separate series.
    t.Family("quillmarch_refused_total", "counter", "Messages, connections, creates and joins refused, by reason.");
    const std::pair<const char*, std::uint64_t> refusals[] = {
        {"malformed", c->malformed},          {"oversized", c->oversized},
        {"authority", c->refusedAuthority},   {"throttled", c->throttled},
        {"flood disconnect", c->floodDisconnects}, {"joins throttled", c->joinsThrottled},
        {"buffered call limit", c->bufferedRefused}, {"hello timeout", c->helloTimeouts},
        {"directory asks throttled", c->directoryThrottled}, {"resume", c->resumesRefused},
        {"resumes throttled", c->resumesThrottled}};
    // These reasons are written even at zero, so their series exist from the first render.
    for (auto& [reason, n] : refusals) t.Sample("quillmarch_refused_total", n, {{"reason", reason}});
    // Index 0 is passed over, and the index doubles as the FailCode value, so both arrays must be
    // laid out in the order of that enum.
    for (std::size_t i = 1; i < ServerCounters::kReasons; ++i) {
      // Counted once, below, for creates and joins alike.
      if (static_cast<FailCode>(i) == FailCode::Unavailable) continue;
      const char* name = FailCodeName(static_cast<FailCode>(i));
      // Zero counts are left out here to keep the output short. With 3 refused creates and 0
      // refused joins for a code, only the "create: " sample appears, with value 3.
      if (c->createRefused[i]) t.Sample("quillmarch_refused_total", c->createRefused[i], {{"reason", std::string("create: ") + name}});
      if (c->joinRefused[i]) t.Sample("quillmarch_refused_total", c->joinRefused[i], {{"reason", std::string("join: ") + name}});
    }
    t.Sample("quillmarch_refused_total", c->directoryUnavailable, {{"reason", "directory unreachable"}});
    t.Family("quillmarch_seats_total", "counter", "Seats of lost links: kept, taken back, run out, given up past the replay bound.");
    // A seat can count under "kept" and later under another event, so adding up the whole family
    // does not give a number of seats.
    const std::pair<const char*, std::uint64_t> seats[] = {
        {"kept", c->seatsKept}, {"resumed", c->seatsResumed}, {"expired", c->seatsExpired}, {"overflowed", c->seatsOverflowed}};
    for (auto& [what, n] : seats) t.Sample("quillmarch_seats_total", n, {{"event", what}});
    Counter(t, "quillmarch_redirects_total", "Creates and joins sent to the shard or server that holds (or will hold) the room.",
            c->redirects);
    t.Histogram("quillmarch_relay_latency_seconds",
                "Seconds from the arrival of messages (on a relay tick: from their receiver's place in the tick) to the send "
                "of what they caused, on this server.",
                ServerCounters::kRelayBounds, c->relayLatency, c->relayLatencySum);
  }
  // Tested apart from the counters pointer, so either block can appear without the other.
  if (s.directory.enabled) {
    const DirectoryHealth& d = s.directory;
    // An enabled directory that is down still gets its full set of metrics, with 0 here, which
    // tells an outage from a server running without a directory.
    Gauge(t, "quillmarch_redis_up", "1 while the room directory (Redis) answers.", d.up ? 1 : 0);
    Counter(t, "quillmarch_redis_commands_total", "Commands sent to Redis.", d.commands);
    Counter(t, "quillmarch_redis_errors_total", "Redis commands or connections that failed.", d.errors);
    Counter(t, "quillmarch_redis_reconnects_total", "Connections to Redis made after the first.", d.reconnects);
    Gauge(t, "quillmarch_fleet_homes", "Live shards of the whole fleet, as last read from Redis.", static_cast<double>(d.fleetHomes));
    Gauge(t, "quillmarch_directory_rooms", "Room codes this server keeps alive in the directory.", static_cast<double>(d.rooms));
  }
  return t.Text();
}

}  // namespace qm
