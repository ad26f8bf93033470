// The hub of one character: health, score, state, and the receiver of
// everything that happens to it. The owning client alone decides what
// depends on time or on the body (state, falls, stun end, death, respawn);
// handlers that run on every client apply hits, stuns, heals, teleports
// and kill credits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/World.h"
#include "platform/multiplayer/NetValue.h"
#include "platform/render/Color.h"

namespace qm {

class PlayerMove;
class PlayerAttack;
class PlayerInput;
class PlayerUI;
class Rigidbody2D;
class Animator;
class SpriteRenderer;
class AudioSource;
class NetworkView;
class PlayerRoster;
struct NetworkPlayer;

enum class PlayerState : std::int32_t { Idle = 0, Moving = 1, InAir = 2, Stunned = 3, Dead = 4 };

class Player : public Component {
 public:
  // The parking place of a dead character, out of play.
  static constexpr Vec3 kParkingPosition{0, 100, 0};

  PlayerState curState = PlayerState::Idle;
  std::int32_t curHp = 3;
  std::int32_t maxHp = 3;
  std::int32_t score = 0;
  Ref<Player> curAttacker;
  PlayerMove* move = nullptr;
  PlayerAttack* attack = nullptr;
  PlayerInput* input = nullptr;
  Ref<PlayerUI> ui;
  Rigidbody2D* rig = nullptr;
  Animator* anim = nullptr;
  SpriteRenderer* sr = nullptr;
  NetworkView* netView = nullptr;
  AudioSource* audioSource = nullptr;
  Event<> onCastSpell;
  float respawnTime = 0;
  Color curColor = Color::White();
  float stunEndTime = 0;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;

  // Remote-call handlers (also called directly where the game says so).
  void Hit(const Bytes& rawData);
  void Stun(float duration);
  void RemoveStun();
  void Die();
  void KillPlayer(std::int32_t victimID);
  // The kill count from the master's final table at the win.
  void SetScore(std::int32_t kills);
  void Spawn(Vec3 spawnPoint);
  void Teleport(Vec3 tpPos);
  void Heal(std::int32_t healthToGive);
  // The owner's word on a re-created character (see Rebind).
  void RestoreCharacter(std::int32_t hearts, bool dead);

  void SetState();
  void CheckYPos();
  void OnGameStart();
  void OnGameWin(std::int32_t winningPlayer);
  bool IsMine() const;
  // The character's record in the registry, looked up by player id: the
  // registry may be rebuilt, and a record it dropped is then none here.
  NetworkPlayer* networkPlayer() const;
  void BindRecord(PlayerRoster* registry, std::int32_t playerId);
  std::int32_t PlayerId() const;
  // This character replaces one that went with its creator: it takes the
  // record's kills and last seen hearts and death on every client, and on
  // its owner's the held spell and the place too; the owner then tells
  // everyone its hearts and death ("RestoreCharacter") and its spell.
  void Rebind(const NetworkPlayer& record, bool playing);
  bool Rebound() const { return rebound_; }
  // Drawn faded while its member's link is lost.
  void SetFaded(bool faded);
  bool Faded() const { return faded_; }
  static constexpr float kFadedAlpha = 0.35f;
  // Whether this character has been placed once (its first "Spawn").
  bool Placed() const { return placed_; }
  // What a kill credit for this victim needs: a death not yet credited,
  // and a hit by the killer that no credit has used up.
  bool MayCreditKill(std::int32_t killerId) const;

 private:
  // The checks of the calls from peers (NetworkView::Check); each returns
  // why the call is refused, or nothing.
  std::string CheckHit(const Bytes& rawData) const;
  std::string CheckStun(float duration) const;
  std::string CheckDie() const;
  std::string CheckKillPlayer(std::int32_t victimID) const;
  std::string CheckSpawn(Vec3 spawnPoint) const;
  std::string CheckTeleport(Vec3 tpPos) const;
  std::string CheckRestoreCharacter(std::int32_t hearts, bool dead) const;
  void ApplyRestore(std::int32_t hearts, bool dead);
  void NoteCredit(std::int32_t killerId);
  // The server's relay stamp of the peer's call being handled, if any.
  std::optional<double> RelayedAt() const;
  std::vector<Vec3> ReachPlaces() const;
  void RpcStun(float duration);
  void RpcHeal(std::int32_t healthToGive);
  Routine ColorFlash(Color color, float duration);
  void Tint(Color c);
  void RefreshHearts();
  EventToken startToken_ = 0, winToken_ = 0;
  Ref<PlayerRoster> registry_;
  std::int32_t playerId_ = -1;
  bool placed_ = false;
  bool rebound_ = false, restored_ = false, faded_ = false;
  // Kill credits on this client: deaths seen and credited, and the player
  // ids of the hits taken that no credit has used up yet (oldest first).
  std::int32_t deaths_ = 0, credited_ = 0;
  std::vector<std::int32_t> hitBy_;
};

}  // namespace qm
