// The hub of one character: health, score, state, and the receiver of
// everything that happens to it. The owning client alone decides what
// depends on time or on the body (state, falls, stun end, death, respawn);
// handlers that run on every client apply hits, stuns, heals, teleports
// and kill credits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  NetworkPlayer* networkPlayer = nullptr;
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

  void SetState();
  void CheckYPos();
  void OnGameStart();
  void OnGameWin(std::int32_t winningPlayer);
  bool IsMine() const;
  std::int32_t PlayerId() const;

 private:
  bool Allowed(std::string_view call) const;
  void RpcStun(float duration);
  void RpcRemoveStun();
  void RpcDie();
  void RpcSpawn(Vec3 spawnPoint);
  void RpcTeleport(Vec3 tpPos);
  void RpcHeal(std::int32_t healthToGive);
  Routine ColorFlash(Color color, float duration);
  void Tint(Color c);
  void RefreshHearts();
  EventToken startToken_ = 0, winToken_ = 0;
};

}  // namespace qm
