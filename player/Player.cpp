#include "player/Player.h"

#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "net/CallGuard.h"
#include "net/NetCatalogue.h"
#include "net/NetworkPlayer.h"
#include "net/Serializer.h"
#include "platform/audio/AudioSource.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/input/Input.h"
#include "platform/render/Animator.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "player/PlayerAttack.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerUI.h"
#include "presentation/AudioManager.h"
#include "presentation/CameraController.h"
#include "presentation/ParticleManager.h"
#include "presentation/Shake.h"
#include "spells/SpellManager.h"

namespace qm {

namespace {
constexpr Color kHitFlash{1, 0, 0, 1};
constexpr float kHitFlashSeconds = 0.1f;
}  // namespace

void Player::Awake() {
  GameObject& o = gameObject();
  if (!move) move = o.GetComponent<PlayerMove>();
  if (!attack) attack = o.GetComponent<PlayerAttack>();
  if (!input) input = o.GetComponent<PlayerInput>();
  if (!rig) rig = o.GetComponent<Rigidbody2D>();
  if (!anim) anim = o.GetComponent<Animator>();
  if (!sr) sr = o.GetComponent<SpriteRenderer>();
  if (!audioSource) audioSource = o.GetComponent<AudioSource>();
  if (!netView) netView = o.GetComponent<NetworkView>();
  if (move) move->SetComponents(this);
  if (attack) attack->SetComponents(this);
  if (input) input->SetComponents(this);
  if (NetworkView* v = netView) {
    v->On(std::string(rpc::Hit), this, &Player::Hit);
    v->On(std::string(rpc::Stun), this, &Player::RpcStun);
    v->On(std::string(rpc::RemoveStun), this, &Player::RpcRemoveStun);
    v->On(std::string(rpc::Die), this, &Player::RpcDie);
    v->On(std::string(rpc::KillPlayer), this, &Player::KillPlayer);
    v->On(std::string(rpc::Spawn), this, &Player::RpcSpawn);
    v->On(std::string(rpc::Teleport), this, &Player::RpcTeleport);
    // Registered so a peer's "Heal" finds a handler and is refused there:
    // no client may send it.
    v->On("Heal", this, &Player::RpcHeal);
  }
}

void Player::OnEnable() {
  GameManager* gm = GameManager::inst;
  if (!gm) return;
  startToken_ = gm->onGameStart.Subscribe([this] { OnGameStart(); });
  winToken_ = gm->onGameWin.Subscribe([this](std::int32_t w) { OnGameWin(w); });
}

void Player::OnDisable() {
  GameManager* gm = GameManager::inst;
  if (!gm) return;
  gm->onGameStart.Unsubscribe(startToken_);
  gm->onGameWin.Unsubscribe(winToken_);
}

// Remote entry points: the sender's right is checked here, not in the
// operations, which the game also calls directly inside other handlers.
bool Player::Allowed(std::string_view call) const { return !netView || CallGuard::Accept(*netView, call); }
void Player::RpcStun(float duration) {
  if (Allowed(rpc::Stun)) Stun(duration);
}
void Player::RpcRemoveStun() {
  if (Allowed(rpc::RemoveStun)) RemoveStun();
}
void Player::RpcDie() {
  if (Allowed(rpc::Die)) Die();
}
void Player::RpcSpawn(Vec3 spawnPoint) {
  if (Allowed(rpc::Spawn)) Spawn(spawnPoint);
}
void Player::RpcTeleport(Vec3 tpPos) {
  if (Allowed(rpc::Teleport)) Teleport(tpPos);
}
void Player::RpcHeal(std::int32_t healthToGive) {
  if (Allowed("Heal")) Heal(healthToGive);
}

bool Player::IsMine() const { return netView && netView->IsMine(); }

std::int32_t Player::PlayerId() const { return networkPlayer ? networkPlayer->networkID : -1; }

void Player::Start() {
  PlayerManager* pm = PlayerManager::inst;
  if (anim && pm && networkPlayer) anim->controller = pm->GetAnimatorController(networkPlayer->networkID);
  if (!IsMine()) {
    if (rig) rig->SetKinematic(true);
    return;
  }
  SpellManager* spells = SpellManager::inst;
  if (spells && netView)
    if (const SpellData* s = spells->GetRandomSpell())
      netView->Rpc(rpc::GiveSpell, RpcTarget::All, s->spellName);
  CameraController::player() = &gameObject();
  if (pm) pm->myplayer = networkPlayer;
}

void Player::Update() {
  if (!IsMine()) return;
  SetState();
  CheckYPos();
  float now = world().Time();
  if (curState == PlayerState::Stunned && now >= stunEndTime) {
    netView->Rpc(rpc::RemoveStun, RpcTarget::All);
  } else if (curState == PlayerState::Dead && now >= respawnTime) {
    GameManager* gm = GameManager::inst;
    if (!gm || gm->spawnPoints.empty()) return;  // no spawn points: stays dead
    int i = world().GetRandom().Range(0, static_cast<int>(gm->spawnPoints.size()));
    Spawn(gm->spawnPoints[static_cast<std::size_t>(i)]);
  }
}

void Player::SetState() {
  if (curState != PlayerState::Stunned && curState != PlayerState::Dead && rig && move) {
    Vec2 v = rig->velocity();
    Input* in = Input::Get();
    float axis = in ? in->GetAxis("Horizontal") : 0.0f;
    if (v.x == 0 && v.y == 0) {
      curState = PlayerState::Idle;
    } else if (axis != 0 && move->grounded) {
      curState = PlayerState::Moving;
    } else if (!move->grounded) {
      curState = PlayerState::InAir;
    }
  }
  if (anim) anim->SetInteger("State", static_cast<int>(curState));
}

void Player::CheckYPos() {
  GameManager* gm = GameManager::inst;
  if (!gm) return;
  if (transform().position().y <= gm->minYKillPos && curState != PlayerState::Dead) Die();
}

void Player::Hit(const Bytes& rawData) {
  std::optional<SpellHitData> hit = Serializer::Deserialize(rawData);
  if (!hit) return;
  SpellManager* spells = SpellManager::inst;
  PlayerManager* pm = PlayerManager::inst;
  const SpellData* spell = spells ? spells->GetSpell(hit->spellName) : nullptr;
  NetworkPlayer* attackerRec = pm ? pm->GetPlayer(hit->attackerID) : nullptr;
  if (!spell || !attackerRec) return;  // the hit is ignored as a whole
  if (netView) {
    const RoomMember* sender = netView->Sender();
    std::optional<bool> ownsAttacker;
    if (sender) ownsAttacker = attackerRec->netPlayer.actorNumber == sender->actorNumber;
    if (!CallGuard::Accept(*netView, rpc::Hit, ownsAttacker)) return;
  }
  Player* attacker = attackerRec->player.Get();

  curAttacker = attacker;
  const SpellOnHit& onHit = spell->onHitTarget;
  if (onHit.doStun) Stun(onHit.stunDuration);
  if (onHit.doHealCaster && attacker) attacker->Heal(onHit.healthToCaster);
  if (onHit.doSpawnObject) {
    GameObject* spawned = world().Instantiate(onHit.objectToSpawn, transform().position());
    if (spawned && onHit.objectToSpawnDestroyTime > 0) world().Destroy(spawned, onHit.objectToSpawnDestroyTime);
  }
  bool damages = onHit.doDamage || spell->onSelfCast.doDamageNearby;
  if (damages) {
    std::int32_t amount = onHit.doDamage ? onHit.damage : spell->onSelfCast.nearbyDamage;
    if (curHp - amount <= 0) {
      if (IsMine()) {
        if (curState != PlayerState::Dead) Die();
      } else {
        curHp -= amount;
      }
    } else {
      curHp -= amount;
    }
    RefreshHearts();
    StartRoutine(ColorFlash(kHitFlash, kHitFlashSeconds));
  }
  if (AudioManager* am = AudioManager::inst; am && !am->playerHit.empty()) am->Play(audioSource, am->playerHit, false);
}

void Player::Die() {
  curState = PlayerState::Dead;
  curHp = 0;
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerDeath, transform().position());
  if (Shake* shake = Shake::inst)
    if (Camera* cam = Camera::Main()) shake->ShakeObject(&cam->gameObject(), 0.2f, 0.1f, 5);
  RemoveStun();
  if (IsMine()) {
    if (rig) {
      rig->SetVelocity({0, 0});
      rig->SetKinematic(true);
    }
    transform().SetPosition(kParkingPosition);
    GameManager* gm = GameManager::inst;
    respawnTime = world().Time() + (gm ? gm->deadDuration : 0.0f);
    netView->Rpc(rpc::Die, RpcTarget::Others);
    if (Player* killer = curAttacker.Get(); killer && killer->netView)
      killer->netView->Rpc(rpc::KillPlayer, RpcTarget::All, PlayerId());
  }
  RefreshHearts();
  if (AudioManager* am = AudioManager::inst; am && !am->playerDeath.empty())
    am->Play(audioSource, am->playerDeath, false);
}

void Player::KillPlayer(std::int32_t victimID) {
  if (netView) {
    PlayerManager* pm = PlayerManager::inst;
    NetworkPlayer* victim = pm ? pm->GetPlayer(victimID) : nullptr;
    const RoomMember* sender = netView->Sender();
    std::optional<bool> ownsVictim;
    if (sender) ownsVictim = victim && victim->netPlayer.actorNumber == sender->actorNumber;
    if (!CallGuard::Accept(*netView, rpc::KillPlayer, ownsVictim)) return;
  }
  GameManager* gm = GameManager::inst;
  // After the win every client shows the master's final counts; a credit
  // landing later would change them on some screens only.
  if (gm && gm->ScoresFinal()) return;
  SetScore(score + 1);
  if (PlayerManager* pm = PlayerManager::inst) pm->onKillCredited.Invoke(KillCredit{PlayerId(), victimID});
  NetClient* net = NetClient::Of(&world());
  if (gm && net && net->IsMasterClient()) gm->CheckWinCondition();
}

void Player::SetScore(std::int32_t kills) {
  score = kills;
  if (networkPlayer) networkPlayer->score = score;
  if (PlayerUI* panel = ui.Get()) panel->UpdateScore();
}

void Player::Spawn(Vec3 spawnPoint) {
  curAttacker.Reset();
  curState = PlayerState::Idle;
  curHp = maxHp;
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerSpawn, transform().position(), &gameObject());
  RefreshHearts();
  if (!IsMine()) return;
  if (rig) rig->SetKinematic(false);
  transform().SetPosition(spawnPoint);
  netView->Rpc(rpc::Spawn, RpcTarget::Others, spawnPoint);
  GameManager* gm = GameManager::inst;
  SpellManager* spells = SpellManager::inst;
  if (gm && spells && gm->spellDistribution == SpellDistributionType::RandomOnSpawn)
    if (const SpellData* s = spells->GetRandomSpell()) netView->Rpc(rpc::GiveSpell, RpcTarget::All, s->spellName);
}

void Player::Heal(std::int32_t healthToGive) {
  curHp = std::min(curHp + healthToGive, maxHp);
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerHeal, transform().position(), &gameObject());
  RefreshHearts();
}

void Player::Stun(float duration) {
  if (curState == PlayerState::Dead) return;
  curState = PlayerState::Stunned;
  stunEndTime = world().Time() + duration;
  curColor = Color::Blue();
  Tint(curColor);
  if (move) move->canMove = false;
  if (attack) attack->canAttack = false;
  if (rig) rig->SetVelocity({0, rig->velocity().y});
}

void Player::RemoveStun() {
  if (curState != PlayerState::Dead) curState = PlayerState::Idle;
  curColor = Color::White();
  Tint(curColor);
  if (move) move->canMove = true;
  if (attack) attack->canAttack = true;
}

void Player::Teleport(Vec3 tpPos) {
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerTeleport, transform().position());
  transform().SetPosition(tpPos);
}

void Player::OnGameStart() {
  if (move) move->canMove = true;
  if (attack) attack->canAttack = true;
}

void Player::OnGameWin(std::int32_t /*winningPlayer*/) {
  if (attack) attack->canAttack = false;
}

Routine Player::ColorFlash(Color color, float duration) {
  Tint(color);
  co_await WaitSeconds{duration};
  Tint(curColor);
}

void Player::Tint(Color c) {
  if (sr) sr->color = c;
}

void Player::RefreshHearts() {
  if (PlayerUI* panel = ui.Get()) panel->UpdateHealth();
}

}  // namespace qm
