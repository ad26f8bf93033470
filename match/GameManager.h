// Runs one match in the "Game" scene on every client: mode, map, kill
// height, the match states, the master's win decision, and the return to
// the menu a fixed pause after the win.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/World.h"
#include "platform/multiplayer/NetValue.h"
#include "world/MatchRules.h"

namespace qm {

class NetworkView;
struct NetworkPlayer;

enum class GameState : std::int32_t { Initiation = 0, PreGame = 1, Playing = 2, EndGame = 3 };
enum class GameModeType : std::int32_t { ScoreBased = 0, TimeBased = 1 };

class GameManager : public MatchRules {
 public:
  static inline InstSlot<GameManager> inst;

  GameState gameState = GameState::Initiation;
  GameModeType gameMode = GameModeType::ScoreBased;
  std::int32_t winningScore = 5;
  float timeLimit = 120;
  float endGameHangTime = 4;
  Ref<NetworkView> netView;

  Event<> onPlayersReady;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  bool InitiateGameMode();
  void CheckWinCondition() override;
  // The registry record of the leader (its character may have left).
  NetworkPlayer* GetWinningPlayer() const;
  void OnMapLoaded();
  void OnPlayersReady();
  void StartGame();
  // The master's kill counts at its win: they replace this client's own,
  // and later kill credits no longer count.
  void SetFinalScores(const Bytes& table);
  bool ScoresFinal() const override { return scoresFinal_; }
  void WinGame(std::int32_t winningPlayer);
  void GoBackToMenu();
  void SetState(GameState state) { gameState = state; }
  float TimeRemaining() const;
  float StartTime() const { return startTime_; }

 private:
  std::string CheckStartGame() const;
  std::string CheckSetFinalScores(const Bytes& table) const;
  std::string CheckWinGame(std::int32_t winningPlayer) const;
  // The map named in the room, or the first shipped map when the name is
  // not one of them (one log line).
  std::string MapFromRoom() const;
  float startTime_ = 0;
  bool scoresFinal_ = false;
  EventToken mapLoadedToken_ = 0, playersReadyToken_ = 0;
};

}  // namespace qm
