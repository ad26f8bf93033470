// Watches the matches of one client world and writes their summary: the
// start (room, map, mode, the master at that moment), the win announcement
// (the winner, and every player's kills from the master's final table,
// the same on every client), and the ways a match ends without a win (the master
// left, everyone else did, or this client's link was lost). Lives across
// scene loads.
#pragma once

#include "app/bots/MatchSummary.h"
#include "platform/engine/World.h"

namespace qm {

class GameManager;
struct RoomMember;
struct NetDisconnect;

class MatchReport : public Component {
 public:
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // A match ended and this client has settled (back in the menu after a
  // win, or at once when the match broke off).
  bool Done() const { return done_; }
  bool Started() const { return started_; }
  const MatchSummary& Summary() const { return summary_; }
  // Ends the report from outside (the run's time ran out).
  void Finish(const std::string& result);

 private:
  void OnWin(int winningPlayer);
  void OnMemberLeft(const RoomMember& m);
  void OnDisconnected(const NetDisconnect& d);
  void TakeScores();

  MatchSummary summary_;
  bool started_ = false, won_ = false, done_ = false;
  std::string room_;  // the room this client was last seen in before its match
  int masterActor_ = 0;
  float startTime_ = 0;
  Ref<GameManager> watched_;
  EventToken winToken_ = 0, leftToken_ = 0, lostToken_ = 0, seatLostToken_ = 0;
  bool leftSubscribed_ = false;
};

}  // namespace qm
