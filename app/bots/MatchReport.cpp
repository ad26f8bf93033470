#include "app/bots/MatchReport.h"

#include <variant>

#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "net/NetCatalogue.h"
#include "platform/multiplayer/NetClient.h"

namespace qm {

void MatchReport::Start() {
  NetClient* net = NetClient::Of(&world());
  if (!net) return;
  leftToken_ = net->onMemberLeft.Subscribe([this](const RoomMember& m) { OnMemberLeft(m); });
  lostToken_ = net->onDisconnected.Subscribe([this](const NetDisconnect& d) { OnDisconnected(d); });
  // A kept seat is lost only when it cannot be taken back.
  seatLostToken_ = net->onResumeFailed.Subscribe([this](const NetFailure& f) { OnDisconnected(NetDisconnect{DisconnectCause::ConnectionLost, f.message, false, false}); });
  leftSubscribed_ = true;
}

void MatchReport::OnDestroy() {
  if (GameManager* gm = watched_.Get()) gm->onGameWin.Unsubscribe(winToken_);
  if (NetClient* net = NetClient::Of(&world()); net && leftSubscribed_) {
    net->onMemberLeft.Unsubscribe(leftToken_);
    net->onDisconnected.Unsubscribe(lostToken_);
    net->onResumeFailed.Unsubscribe(seatLostToken_);
  }
}

void MatchReport::Update() {
  if (done_) return;
  if (!started_)
    if (NetClient* net = NetClient::Of(&world()); net && net->InRoom()) {
      if (room_.empty()) room_ = net->RoomName();  // one room per run
      masterActor_ = net->MasterActor();
    }
  // Back in the menu before a win while still in the room: the match was
  // given up because no character came back after its creator left.
  if (started_ && !won_ && world().ActiveScene() == scene::Menu && !world().SceneLoadPending()) {
    Finish("host-left");
    return;
  }
  GameManager* gm = GameManager::inst;
  if (won_) {
    done_ = world().ActiveScene() == scene::Menu && !world().SceneLoadPending();
    return;
  }
  if (!gm) return;
  if (watched_.Get() != gm) {
    watched_ = gm;
    winToken_ = gm->onGameWin.Subscribe([this](std::int32_t id) { OnWin(id); });
  }
  if (started_ || gm->gameState != GameState::Playing) return;
  NetClient* net = NetClient::Of(&world());
  if (!net) return;
  started_ = true;
  startTime_ = gm->StartTime();
  masterActor_ = net->MasterActor();
  summary_ = MatchSummary{};
  summary_.room = net->RoomName();
  if (const NetValue* map = net->RoomProperty(roomprop::Map); map && std::holds_alternative<std::string>(*map))
    summary_.map = std::get<std::string>(*map);
  summary_.mode = gm->gameMode == GameModeType::TimeBased ? "time" : "score";
  summary_.target = gm->gameMode == GameModeType::TimeBased ? static_cast<int>(gm->timeLimit) : gm->winningScore;
  TakeScores();
}

void MatchReport::TakeScores() {
  PlayerManager* pm = PlayerManager::inst;
  if (!pm) return;
  summary_.players.clear();
  for (const auto& rec : pm->players)
    summary_.players.push_back({rec->networkID, rec->netPlayer.actorNumber, rec->netPlayer.name, rec->score});
  summary_.seconds = world().Time() - startTime_;
}

// The master's final table came just ahead of the win, so these counts
// are the ones every client of the room reports.
void MatchReport::OnWin(int winningPlayer) {
  if (!started_ || won_ || done_) return;
  TakeScores();
  won_ = true;
  summary_.result = "won";
  for (const MatchSummary::Entry& e : summary_.players)
    if (e.playerId == winningPlayer) summary_.winner = e;
}

void MatchReport::OnMemberLeft(const RoomMember& m) {
  if (won_ || done_) return;
  NetClient* net = NetClient::Of(&world());
  if (!started_) {
    // The host's room flow starts the match; without it none will come.
    if (!room_.empty() && m.actorNumber == masterActor_) {
      summary_.room = room_;
      Finish("host-left");
    }
    return;
  }
  // A master who leaves mid-match hands it on (the new master makes the
  // characters again); only a match given up ends here, see Update.
  if (net && net->Members().size() <= 1) Finish("alone");
}

// The room went with the link: this client's match is over. After a win
// the result stands; the kills are those counted when the link went.
void MatchReport::OnDisconnected(const NetDisconnect& d) {
  if (done_ || d.seatKept) return;
  // Lost in the room before the match began: the run's room flow is over too.
  if (!started_) {
    if (room_.empty()) return;
    summary_.room = room_;
    Finish("disconnected");
    return;
  }
  if (won_) {
    done_ = true;
    return;
  }
  Finish("disconnected");
}

void MatchReport::Finish(const std::string& result) {
  if (done_) return;
  if (!won_) {
    TakeScores();
    summary_.result = result;
    summary_.winner.reset();
  }
  done_ = true;
}

}  // namespace qm
