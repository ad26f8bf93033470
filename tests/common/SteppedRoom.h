// A room server core over a MemoryNetwork and the client worlds around it,
// stepped in turn in virtual time. The server steps before each world and
// once more after the last, so what a world sends in a frame is delivered
// within it. `Client` is any record with a `world`.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/World.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/RoomServerCore.h"

namespace qm::test {

template <class Client>
class SteppedRoom {
 public:
  static constexpr float kDt = 1.0f / 60.0f;

  explicit SteppedRoom(MemoryNetworkOptions netOptions = {}, ServerLimits limits = {})
      : network(netOptions), serverTransport(network.Listen()), server(*serverTransport, limits) {}

  void Step(int frames = 1) {
    for (int f = 0; f < frames; ++f) {
      time += kDt;
      network.SetTime(time);
      for (auto& c : clients) {
        server.Step(time);
        c->world->Step(kDt);
      }
      server.Step(time);
    }
  }

  // Steps until `done` holds; false after `maxFrames`.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  double time = 0;
  MemoryNetwork network;
  std::unique_ptr<MemoryTransport> serverTransport;
  RoomServerCore server;
  std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace qm::test
