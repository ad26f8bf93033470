// A bot match over a MemoryNetwork with a link profile: a room server core
// and 2-4 bot worlds, each bot on a host of its own ("bot0".."bot3") so its
// link can be cut, stepped in turn in virtual time. Keeps what each bot's
// client reported: disconnects and the members it saw leave.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bots/BotWorld.h"
#include "app/bots/HeadlessMatch.h"
#include "app/bots/MatchReport.h"
#include "match/GameManager.h"
#include "net/NetCatalogue.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "tests/common/SharedContent.h"

namespace qm::test {

// Four bots in a score match to 3 kills on Arena unless a test says otherwise.
inline HeadlessMatchOptions NetMatchDefaults() {
  HeadlessMatchOptions o;
  o.map = "Arena";
  o.modeValue = 3;
  return o;
}

// The relay tick quillmarch-server runs, so these links see its batching.
inline ServerLimits NetMatchServerDefaults() {
  ServerLimits l;
  l.flushInterval = kGameRelayTick;
  return l;
}

struct NetMatchOptions {
  HeadlessMatchOptions match = NetMatchDefaults();  // its timeout is unused: each test bounds its own steps
  MemoryNetworkOptions network;
  ServerLimits server = NetMatchServerDefaults();
};

class NetMatch {
 public:
  struct Seat {
    Bot bot;
    std::string host;
    int disconnects = 0;
    std::vector<std::int32_t> sawLeave;
    std::vector<std::int32_t> sawInactive, sawResumed;  // members, by actor
    int resumes = 0, resumeFailures = 0;                // of its own seat
    // Disconnects that took the room away (no seat kept), and seats lost.
    int roomsLost = 0;
  };

  explicit NetMatch(NetMatchOptions o)
      : options_(std::move(o)), network_(options_.network), serverTransport_(network_.Listen()),
        server_(*serverTransport_, options_.server) {
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("qm-netmatch-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
    AddSeat(0, AutoMatch::Role::Host, {});
  }
  ~NetMatch() {
    seats_.clear();
    std::filesystem::remove_all(dir_);
  }
  NetMatch(const NetMatch&) = delete;
  NetMatch& operator=(const NetMatch&) = delete;

  void Step() {
    if (!code_.empty())
      for (int i = static_cast<int>(seats_.size()); i < options_.match.bots; ++i)
        AddSeat(i, AutoMatch::Role::Join, code_);
    time_ += options_.match.dt;
    network_.SetTime(time_);
    for (auto& s : seats_) {
      server_.Step(time_);
      s->bot.world->Step(options_.match.dt);
    }
    server_.Step(time_);
  }
  // Steps until `done` or `seconds` of virtual time have passed.
  template <class F>
  bool StepUntil(F&& done, float seconds) {
    const double end = time_ + seconds;
    while (!done()) {
      if (time_ >= end) return false;
      Step();
    }
    return true;
  }
  void StepSeconds(float seconds) {
    const double end = time_ + seconds;
    while (time_ < end) Step();
  }

  bool AllJoined() const { return static_cast<int>(seats_.size()) == options_.match.bots; }
  // Every bot but `except` has ended its report.
  bool ReportsDone(int except = -1) const {
    if (!AllJoined()) return false;
    for (std::size_t i = 0; i < seats_.size(); ++i)
      if (static_cast<int>(i) != except && !seats_[i]->bot.parts.report->Done()) return false;
    return true;
  }
  bool Playing(std::size_t i) {
    World::Scope scope(World(i));
    GameManager* gm = GameManager::inst;
    return gm && gm->gameState == GameState::Playing;
  }
  bool AllPlaying() {
    if (!AllJoined()) return false;
    for (std::size_t i = 0; i < seats_.size(); ++i)
      if (!Playing(i)) return false;
    return true;
  }
  bool InMenu(std::size_t i) { return World(i).ActiveScene() == scene::Menu && !World(i).SceneLoadPending(); }

  qm::World& World(std::size_t i) { return *seats_[i]->bot.world; }
  NetClient& Net(std::size_t i) { return *NetClient::Of(&World(i)); }
  const MatchSummary& Summary(std::size_t i) const { return seats_[i]->bot.parts.report->Summary(); }
  const Seat& SeatAt(std::size_t i) const { return *seats_[i]; }
  std::size_t Size() const { return seats_.size(); }
  MemoryNetwork& Network() { return network_; }
  RoomServerCore& Server() { return server_; }
  double Time() const { return time_; }

 private:
  void AddSeat(int index, AutoMatch::Role role, const std::string& code) {
    BotSetup setup = SeatSetup(options_.match, index, role, code);
    if (role == AutoMatch::Role::Host) setup.onRoomCode = [this](const std::string& c) { code_ = c; };
    auto seat = std::make_unique<Seat>();
    seat->host = "bot" + std::to_string(index);
    MemoryNetwork* net = &network_;
    std::string host = seat->host;
    seat->bot = MakeBot(setup, SharedContent(), [net, host]() -> std::unique_ptr<Transport> { return net->Connect(host); },
                        (dir_ / (seat->host + ".json")).string());
    ASSERT_TRUE(seat->bot.world) << "the world of " << setup.name << " could not be made";
    NetClient* client = NetClient::Of(seat->bot.world.get());
    InstallCallTallies(*client);
    Seat* raw = seat.get();
    client->onDisconnected.Subscribe([raw](const NetDisconnect& d) {
      raw->disconnects++;
      if (!d.seatKept) raw->roomsLost++;
    });
    client->onMemberLeft.Subscribe([raw](const RoomMember& m) { raw->sawLeave.push_back(m.actorNumber); });
    client->onMemberInactive.Subscribe([raw](const RoomMember& m) { raw->sawInactive.push_back(m.actorNumber); });
    client->onMemberResumed.Subscribe([raw](const RoomMember& m) { raw->sawResumed.push_back(m.actorNumber); });
    client->onResumed.Subscribe([raw] { raw->resumes++; });
    client->onResumeFailed.Subscribe([raw](const NetFailure&) {
      raw->resumeFailures++;
      raw->roomsLost++;
    });
    seats_.push_back(std::move(seat));
  }

  NetMatchOptions options_;
  MemoryNetwork network_;
  std::unique_ptr<MemoryTransport> serverTransport_;
  RoomServerCore server_;
  std::vector<std::unique_ptr<Seat>> seats_;
  std::string code_;
  double time_ = 0;
  std::filesystem::path dir_;
};

}  // namespace qm::test
