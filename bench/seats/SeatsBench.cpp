// bench-seats: what a seat kept for a lost link costs the room server, and
// how fast its replay reaches the member. Four bots play a timed match on
// a room server core over a MemoryNetwork (50 ms each way) in virtual time;
// one bot's link is cut and given up, and its seat stays inactive for 60 s
// of play. Prints the server's memory for that seat (its replay buffer in
// memory, slack included, and the seat's own record; goal <= 64 KB), then
// takes the seat back over a fresh link and prints the time from sending
// the resume to holding the whole replay (goal: one round trip, plus the
// replay's size at 1 Mbit/s, plus a frame at each end).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/bots/BotWorld.h"
#include "app/bots/HeadlessMatch.h"
#include "app/game/GameContent.h"
#include "match/GameManager.h"
#include "net/NetCatalogue.h"
#include "platform/engine/Log.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/resources/Resources.h"

namespace {

using namespace qm;
constexpr double kOneWay = 0.05;
constexpr double kLinkTimeout = 5;
constexpr double kGap = 60;
constexpr float kDt = 1.0f / 50;
constexpr double kLinkBitsPerSecond = 1e6;

struct Rig {
  MemoryNetwork net{MemoryNetworkOptions{.delay = kOneWay, .seed = 3, .linkTimeout = kLinkTimeout}};
  std::unique_ptr<MemoryTransport> listen = net.Listen();
  RoomServerCore server{*listen};
  std::vector<Bot> bots;
  std::string code;
  double time = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-bench-seats-" + std::to_string(::getpid()));

  void Step() {
    time += kDt;
    net.SetTime(time);
    for (auto& b : bots) {
      server.Step(time);
      b.world->Step(kDt);
    }
    server.Step(time);
  }
  bool Playing(std::size_t i) {
    World::Scope scope(*bots[i].world);
    return GameManager::inst && GameManager::inst->gameState == GameState::Playing;
  }
};

}  // namespace

int main() {
  auto content = std::make_shared<GameContent>();
  Log log("content");
  if (!LoadGameContent(Resources(), log, *content)) return 1;
  Rig rig;
  std::filesystem::create_directories(rig.dir);
  HeadlessMatchOptions o;
  o.map = "Arena";
  o.mode = 1;  // timed, long enough that the whole gap is play
  o.modeValue = 600;
  o.seed = 7;
  auto add = [&](int i, AutoMatch::Role role) {
    BotSetup setup = SeatSetup(o, i, role, rig.code);
    if (role == AutoMatch::Role::Host) setup.onRoomCode = [&rig](const std::string& c) { rig.code = c; };
    const std::string host = "bot" + std::to_string(i);
    MemoryNetwork* net = &rig.net;
    rig.bots.push_back(MakeBot(setup, content, [net, host]() -> std::unique_ptr<Transport> { return net->Connect(host); },
                               (rig.dir / (host + ".json")).string()));
  };
  add(0, AutoMatch::Role::Host);
  while (rig.code.empty() && rig.time < 30) rig.Step();
  for (int i = 1; i < 4; ++i) add(i, AutoMatch::Role::Join);
  auto allPlaying = [&] {
    for (std::size_t i = 0; i < rig.bots.size(); ++i)
      if (!rig.Playing(i)) return false;
    return true;
  };
  while (!allPlaying() && rig.time < 120) rig.Step();
  if (!allPlaying()) {
    std::fprintf(stderr, "bench-seats: the match did not start\n");
    return 1;
  }
  for (int i = 0; i < 5 * 50; ++i) rig.Step();

  NetClient& cut = *NetClient::Of(rig.bots[3].world.get());
  rig.net.Cut("bot3", true);
  const double cutAt = rig.time;
  while (rig.server.InactiveSeatCount() == 0 && rig.time < cutAt + 30) rig.Step();
  const double inactiveAt = rig.time;
  while (rig.time < inactiveAt + kGap - 0.5) rig.Step();
  const SeatTicket seat = *cut.Seat();
  const std::uint32_t received = cut.ReliableReceived();
  const double bytes = static_cast<double>(rig.server.ReplayBytes() + rig.server.SeatRecordBytes());
  std::printf("seat inactive for %.1f s of a four-player match: %.0f bytes kept (%zu in its replay buffer)\n",
              rig.time - inactiveAt, bytes, rig.server.ReplayBytes());
  std::printf("BENCH name=inactive_seat_memory_60s value=%.1f unit=KB baseline=- goal=<=64\n", bytes / 1024);

  // A fresh link takes the seat back; the bot's own link stays cut.
  std::unique_ptr<MemoryTransport> back = rig.net.Connect("phone");
  auto send = [&](const Message& m) {
    PacketWriter w;
    w.Add(m);
    for (auto& p : w.Take()) back->Send(kServerPeer, Channel::Reliable, p);
  };
  std::vector<TransportEvent> events;
  std::vector<Message> got;
  auto poll = [&] {
    events.clear();
    back->Poll(events);
    for (auto& e : events)
      if (e.kind == TransportEvent::Kind::Received) DecodePacket(e.data, got);
  };
  send(msg::Hello{std::string(kGameVersion), "Phone"});
  while (got.empty() && rig.time < inactiveAt + kGap) {
    rig.Step();
    poll();
  }
  const double asked = rig.time;
  send(msg::Resume{seat.room, seat.actor, seat.token, received, false});
  std::uint32_t expect = 0, have = 0;
  bool resumed = false;
  std::size_t replayBytes = 0;
  while (rig.time < asked + 5) {
    rig.Step();
    const std::size_t before = got.size();
    poll();
    for (std::size_t i = before; i < got.size(); ++i) {
      if (auto* r = std::get_if<msg::Resumed>(&got[i])) {
        resumed = true;
        expect = r->replayed;
      } else if (resumed && !std::holds_alternative<msg::StateFrom>(got[i])) {
        have++;
        Bytes b;
        EncodeMessage(b, got[i]);
        replayBytes += b.size();
      } else if (auto* f = std::get_if<msg::ResumeFailed>(&got[i])) {
        std::fprintf(stderr, "bench-seats: the resume was refused: %s\n", f->message.c_str());
        return 1;
      }
    }
    if (resumed && have >= expect) break;
  }
  if (!resumed || have < expect) {
    std::fprintf(stderr, "bench-seats: the replay did not arrive (%u of %u)\n", have, expect);
    return 1;
  }
  const double took = (rig.time - asked) * 1000;
  const double goal = (2 * kOneWay + replayBytes * 8 / kLinkBitsPerSecond + 2 * kDt) * 1000;
  std::printf("replay of %u messages (%zu bytes) held %.0f ms after the resume was sent (round trip %.0f ms)\n", have,
              replayBytes, took, 2 * kOneWay * 1000);
  std::printf("BENCH name=resume_replay_arrival value=%.0f unit=ms baseline=- goal=<=%.0f\n", took, goal);
  rig.bots.clear();
  std::filesystem::remove_all(rig.dir);
  return 0;
}
