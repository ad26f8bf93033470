// bench-match: a headless in-process match (4 bot clients and the room
// server core over a MemoryNetwork, no rendering) stepped in virtual time
// for 60 simulated seconds of play; prints simulated seconds per CPU second
// (goal: 50 or more), then how long a 5-kill match took in match seconds.
#include <cstdio>
#include <ctime>
#include <memory>

#include "app/args/GameIdentity.h"
#include "app/bots/HeadlessMatch.h"
#include "app/game/GameContent.h"
#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"

int main() {
  using namespace qm;
  SetApplication(GameIdentity());
  auto content = std::make_shared<GameContent>();
  Log log("content");
  if (!LoadGameContent(Resources(), log, *content)) return 1;

  HeadlessMatchOptions o;
  o.bots = 4;
  o.map = "Arena";
  o.mode = 1;  // timed, so the 60 seconds are all play
  o.modeValue = 600;
  o.seed = 7;
  HeadlessMatch match(o, content);
  while (match.MatchSeconds() <= 0 && !match.TimedOut()) match.Step();  // set-up, not measured
  double simStart = match.SimulatedSeconds();
  std::clock_t c0 = std::clock();
  while (match.SimulatedSeconds() - simStart < 60) match.Step();
  double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  double sim = match.SimulatedSeconds() - simStart;
  std::printf("{\"bench\":\"match\",\"bots\":4,\"simulatedSeconds\":%.1f,\"cpuSeconds\":%.3f,\"simPerCpuSecond\":%.1f,\"goal\":50}\n",
              sim, cpu, sim / cpu);

  for (std::uint64_t seed : {3, 4, 5}) {
    HeadlessMatchOptions s = o;
    s.mode = 0, s.modeValue = 5, s.seed = seed, s.timeout = 900;
    HeadlessMatch m(s, content);
    bool won = m.Run();
    std::printf("{\"bench\":\"match-5-kills\",\"seed\":%llu,\"result\":\"%s\",\"matchSeconds\":%.1f}\n",
                static_cast<unsigned long long>(seed), won ? m.Summary().result.c_str() : "timeout", m.Summary().seconds);
  }
  return 0;
}
