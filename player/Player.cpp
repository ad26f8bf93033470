/*
 * Keeps one character's health, state and score in step between clients. Awake finds the sibling
 * components and registers the network calls with the view: a handler applies a call, and a Check
 * function, where there is one, judges it without changing anything. Update acts on the owning
 * client, which decides deaths and respawns, applies them at once and sends them to the others,
 * whose copies run the same handlers without the owner's part. Hit, Die and KillPlayer share
 * hitBy_, deaths_ and credited_, by which kill credits are judged. Awake must come first, as it
 * fills the pointers.
 */
#include "player/Player.h"

#include <algorithm>

#include "net/CallFilter.h"
#include "net/NetCatalogue.h"
#include "net/NetworkPlayer.h"
#include "net/Serializer.h"
#include "platform/audio/AudioSource.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Animator.h"
#include "platform/render/Camera.h"
#include "platform/render/SpriteRenderer.h"
#include "player/PlayerAttack.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerRoster.h"
#include "player/PlayerUI.h"
#include "presentation/AudioManager.h"
#include "presentation/CameraController.h"
#include "presentation/ParticleManager.h"
#include "presentation/Shake.h"
#include "spells/SpellManager.h"
#include "world/MatchRules.h"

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
  // Done after the lookups, so the hub's pointers are filled when the components are handed it.
  if (move) move->SetComponents(this);
  if (attack) attack->SetComponents(this);
  if (input) input->SetComponents(this);
  if (NetworkView* v = netView) {
    v->On(std::string(rpc::Hit), this, &Player::Hit);
    v->Check(std::string(rpc::Hit), this, &Player::CheckHit);
    // RpcStun is registered and not Stun, because a stun from a peer must also be noted against
    // the sender's cast.
    v->On(std::string(rpc::Stun), this, &Player::RpcStun);
    v->Check(std::string(rpc::Stun), this, &Player::CheckStun);
    v->On(std::string(rpc::RemoveStun), this, &Player::RemoveStun);
    v->On(std::string(rpc::Die), this, &Player::Die);
    v->Check(std::string(rpc::Die), this, &Player::CheckDie);
    v->On(std::string(rpc::KillPlayer), this, &Player::KillPlayer);
    v->Check(std::string(rpc::KillPlayer), this, &Player::CheckKillPlayer);
    v->On(std::string(rpc::Spawn), this, &Player::Spawn);
    v->Check(std::string(rpc::Spawn), this, &Player::CheckSpawn);
    v->On(std::string(rpc::RestoreCharacter), this, &Player::RestoreCharacter);
    v->Check(std::string(rpc::RestoreCharacter), this, &Player::CheckRestoreCharacter);
    v->On(std::string(rpc::Teleport), this, &Player::Teleport);
    v->Check(std::string(rpc::Teleport), this, &Player::CheckTeleport);
    // A handler no call reaches: the catalogue has no "Heal", so the call
    // filter refuses a peer's before it gets here.
    v->On("Heal", this, &Player::RpcHeal);
  }
}

void Player::OnEnable() {
  MatchRules* rules = MatchRules::inst;
  if (!rules) return;
  startToken_ = rules->onGameStart.Subscribe([this] { OnGameStart(); });
  winToken_ = rules->onGameWin.Subscribe([this](std::int32_t w) { OnGameWin(w); });
}

void Player::OnDisable() {
  MatchRules* rules = MatchRules::inst;
  if (!rules) return;
  rules->onGameStart.Unsubscribe(startToken_);
  rules->onGameWin.Unsubscribe(winToken_);
}

namespace {
// The character of the member who sent the call being handled, or none.
Player* SendersCharacter(const NetworkView* view) {
  const RoomMember* sender = view ? view->Sender() : nullptr;
  PlayerRoster* pm = PlayerRoster::inst;
  if (!sender || !pm) return nullptr;
  for (const auto& rec : pm->players)
    if (rec->netPlayer.actorNumber == sender->actorNumber) return rec->player.Get();
  return nullptr;
}

std::string CheckPlace(const World& w, std::string_view what, Vec3 p) {
  // An empty string accepts the place. The world's CallFilter judges it where there is one;
  // without it PlausiblePlace alone decides.
  if (const CallFilter* f = CallFilter::Of(const_cast<World*>(&w))) return f->CheckPlace(what, p);
  return PlausiblePlace(p) ? std::string() : std::string(what) + " at a place that is not finite";
}

// Above any record a writer makes (182 bytes and the spell's name).
constexpr std::size_t kMaxHitRecordBytes = 512;
}  // namespace

void Player::RpcStun(float duration) {
  // The stunning cast is used up for this character, on every client.
  if (Player* caster = SendersCharacter(netView); caster && caster->attack)
    caster->attack->NoteStun(duration, PlayerId(), ReachPlaces(), IsMine(), RelayedAt());
  Stun(duration);
}

void Player::RpcHeal(std::int32_t healthToGive) { Heal(healthToGive); }

std::string Player::CheckHit(const Bytes& rawData) const {
  // The length is tested before parsing; 512 leaves 330 bytes for the spell's name after the 182
  // others.
  if (rawData.size() > kMaxHitRecordBytes) return "a hit record longer than any";
  std::optional<SpellHitData> hit = Serializer::Deserialize(rawData);
  if (!hit) return "bytes that are not a hit record";
  SpellManager* spells = SpellManager::inst;
  PlayerRoster* pm = PlayerRoster::inst;
  const SpellData* spell = spells ? spells->GetSpell(hit->spellName) : nullptr;
  if (!spell) return "a hit of a spell the registry does not hold";
  NetworkPlayer* attackerRec = pm ? pm->GetPlayer(hit->attackerID) : nullptr;
  Player* attacker = attackerRec ? attackerRec->player.Get() : nullptr;
  if (!attacker || PlayerId() < 0) return "a hit naming no character of this match";
  if (hit->attackerID == PlayerId()) return "a hit of a character on itself";
  if (!attacker->attack || !attacker->attack->MayHit(spell, PlayerId(), ReachPlaces(), IsMine(), RelayedAt()))
    return "a hit with no cast of its spell behind it, or beyond the cast's reach";
  return {};
}

std::string Player::CheckStun(float duration) const {
  SpellManager* spells = SpellManager::inst;
  // Written as !(duration >= 0) because such comparisons with NaN are false: duration < 0 would
  // let it through.
  if (!(duration >= 0) || !spells || duration > spells->LongestStun()) return "a stun longer than any spell gives, or not a number";
  Player* caster = SendersCharacter(netView);
  if (!caster || caster == this || !caster->attack ||
      !caster->attack->MayStun(duration, PlayerId(), ReachPlaces(), IsMine(), RelayedAt()))
    return "a stun with no stunning cast of the sender behind it, or beyond its reach";
  return {};
}

std::string Player::CheckDie() const {
  // A second death would raise deaths_ again and make room for another kill credit.
  if (curState == PlayerState::Dead) return "a death of a character that is dead";
  return {};
}

std::string Player::CheckKillPlayer(std::int32_t victimID) const {
  PlayerRoster* pm = PlayerRoster::inst;
  // This character is the killer, whose view carries the call; victimID names the dead one.
  NetworkPlayer* rec = pm ? pm->GetPlayer(victimID) : nullptr;
  Player* victim = rec ? rec->player.Get() : nullptr;
  if (!victim || PlayerId() < 0) return "a kill credit naming no character of this match";
  if (victim == this) return "a kill credit for the killer's own death";
  if (!victim->MayCreditKill(PlayerId())) return "a kill credit with no death by the killer's hit behind it";
  return {};
}

std::string Player::CheckSpawn(Vec3 spawnPoint) const {
  if (std::string why = CheckPlace(world(), "a spawn", spawnPoint); !why.empty()) return why;
  const RoomMember* sender = netView ? netView->Sender() : nullptr;
  const bool byOwner = sender && netView && sender->actorNumber == netView->OwnerActor();
  // The owner respawns its dead character; the master places a character
  // once, on its owner's client only.
  if (byOwner) {
    return curState == PlayerState::Dead || !placed_ ? std::string() : "a respawn of a character that is alive";
  }
  if (!IsMine() || placed_) return "a first placement of a character that is placed or not this client's";
  return {};
}

std::string Player::CheckTeleport(Vec3 tpPos) const {
  if (std::string why = CheckPlace(world(), "a teleport", tpPos); !why.empty()) return why;
  if (!attack || !attack->MayTeleport()) return "a teleport with no teleporting cast behind it";
  return {};
}

std::string Player::CheckRestoreCharacter(std::int32_t hearts, bool) const {
  // Rebind sets rebound_ and the first restore sets restored_, so one restore gets through for a
  // re-created character.
  if (!rebound_ || restored_ || PlayerId() < 0) return "a restore of a character that was not re-created";
  if (hearts < 0 || hearts > maxHp) return "a restore with more hearts than a character has";
  return {};
}

bool Player::MayCreditKill(std::int32_t killerId) const {
  // With two deaths and one credit, 2 > 1 leaves room for one more; a killer not in hitBy_ is
  // still refused.
  return deaths_ > credited_ && std::find(hitBy_.begin(), hitBy_.end(), killerId) != hitBy_.end();
}

void Player::NoteCredit(std::int32_t killerId) {
  credited_++;
  // Removes the killer's hits all at once: {4, 7, 4} credited to 4 leaves {7}, so the next credit
  // to 4 needs a new hit.
  std::erase(hitBy_, killerId);
}

bool Player::IsMine() const { return netView && netView->IsMine(); }

std::optional<double> Player::RelayedAt() const { return netView ? netView->RelayedAt() : std::nullopt; }

std::vector<Vec3> Player::ReachPlaces() const {
  return attack ? attack->PlacesForReach() : std::vector<Vec3>{transform().position()};
}

void Player::BindRecord(PlayerRoster* registry, std::int32_t playerId) {
  registry_ = Ref<PlayerRoster>(registry);
  playerId_ = playerId;
}

NetworkPlayer* Player::networkPlayer() const {
  PlayerRoster* pm = registry_.Get();
  return pm && playerId_ >= 0 ? pm->GetPlayer(playerId_) : nullptr;
}

std::int32_t Player::PlayerId() const {
  // A record the registry has dropped no longer names this character.
  NetworkPlayer* rec = networkPlayer();
  // Once the record points at another character, as after a re-creation, this one answers -1 even
  // while it still exists.
  return rec && rec->player.Get() == this ? playerId_ : -1;
}

void Player::Start() {
  PlayerRoster* pm = PlayerRoster::inst;
  if (anim && pm && PlayerId() >= 0) anim->controller = pm->GetAnimatorController(PlayerId());
  if (!IsMine()) {
    if (rig) rig->SetKinematic(true);
    return;
  }
  CameraController::player(world()) = &gameObject();
  if (pm) pm->myplayer = networkPlayer();
  NetworkPlayer* rec = networkPlayer();
  // Counts on Rebind having run before Start; a fresh character goes on to draw a random spell
  // instead.
  if (rebound_ && rec && netView) {
    const CharacterSnapshot& last = rec->last;
    // A living character is sent at least 1 heart, so hearts 0 with dead false goes out as 1.
    netView->Rpc(rpc::RestoreCharacter, RpcTarget::All, last.dead ? 0 : std::clamp(last.hearts, 1, maxHp), last.dead);
    if (last.spell) {
      netView->Rpc(rpc::GiveSpell, RpcTarget::All, last.spell->spellName);
      // Written after the spell is given, as in Rebind, so the character goes on from the
      // snapshot's last cast time.
      if (attack && attack->curSpell) attack->curSpell->lastCastTime = last.lastCastTime;
    }
    return;
  }
  SpellManager* spells = SpellManager::inst;
  if (spells && netView)
    if (const SpellData* s = spells->GetRandomSpell())
      netView->Rpc(rpc::GiveSpell, RpcTarget::All, s->spellName);
}

void Player::Rebind(const NetworkPlayer& record, bool playing) {
  const CharacterSnapshot& last = record.last;
  rebound_ = true;
  placed_ = true;
  SetScore(record.score);
  if (move) move->canMove = playing;
  if (attack) attack->canAttack = playing;
  ApplyRestore(last.hearts, last.dead);
  if (!IsMine()) return;
  // The owner's own copy of its last place and respawn time is the true one.
  respawnTime = last.respawnTime;
  transform().SetPosition(last.dead ? kParkingPosition : last.position);
  if (last.dead && rig) rig->SetKinematic(true);
  if (attack && last.spell) {
    attack->GiveSpell(last.spell);
    attack->curSpell->lastCastTime = last.lastCastTime;
  }
}

void Player::RestoreCharacter(std::int32_t hearts, bool dead) {
  restored_ = true;
  ApplyRestore(hearts, dead);
}

void Player::ApplyRestore(std::int32_t hearts, bool dead) {
  // With maxHp 3, a living character's 0 becomes 1 and 5 becomes 3; a dead one has 0 whatever was
  // passed. The clamp needs a maxHp of at least 1.
  curHp = dead ? 0 : std::clamp(hearts, 1, maxHp);
  curState = dead ? PlayerState::Dead : PlayerState::Idle;
  RefreshHearts();
}

void Player::Update() {
  // IsMine is false without a netView, so past this line the calls below need no check of it.
  if (!IsMine()) return;
  SetState();
  CheckYPos();
  float now = world().Time();
  if (curState == PlayerState::Stunned && now >= stunEndTime) {
    netView->Rpc(rpc::RemoveStun, RpcTarget::All);
  } else if (curState == PlayerState::Dead && now >= respawnTime) {
    MatchRules* rules = MatchRules::inst;
    if (!rules || rules->spawnPoints.empty()) return;  // no spawn points: stays dead
    // The index must stay within 0 to size - 1, so this counts on Range leaving out its upper end:
    // 3 spawn points give 0, 1 or 2.
    int i = world().GetRandom().Range(0, static_cast<int>(rules->spawnPoints.size()));
    Spawn(rules->spawnPoints[static_cast<std::size_t>(i)]);
  }
}

void Player::SetState() {
  if (curState != PlayerState::Stunned && curState != PlayerState::Dead && rig && move) {
    Vec2 v = rig->velocity();
    Input* in = Input::Get();
    float axis = in ? in->GetAxis("Horizontal") : 0.0f;
    // The order matters: a body at rest is Idle even with a key held. Sliding on the ground with
    // no axis pressed matches no branch and keeps the last state.
    if (v.x == 0 && v.y == 0) {
      curState = PlayerState::Idle;
    } else if (axis != 0 && move->grounded) {
      curState = PlayerState::Moving;
    } else if (!move->grounded) {
      curState = PlayerState::InAir;
    }
  }
  // The animator gets the enum's number, Idle 0 to Dead 4, so renumbering PlayerState changes what
  // it is told.
  if (anim) anim->SetInteger("State", static_cast<int>(curState));
}

void Player::CheckYPos() {
  MatchRules* rules = MatchRules::inst;
  if (!rules) return;
  // The Dead test keeps Die from running again in later frames for the same fall, which would
  // count further deaths.
  if (transform().position().y <= rules->minYKillPos && curState != PlayerState::Dead) Die();
}

void Player::Hit(const Bytes& rawData) {
  std::optional<SpellHitData> hit = Serializer::Deserialize(rawData);
  if (!hit) return;
  SpellManager* spells = SpellManager::inst;
  PlayerRoster* pm = PlayerRoster::inst;
  const SpellData* spell = spells ? spells->GetSpell(hit->spellName) : nullptr;
  NetworkPlayer* attackerRec = pm ? pm->GetPlayer(hit->attackerID) : nullptr;
  if (!spell || !attackerRec) return;  // the hit is ignored as a whole
  Player* attacker = attackerRec->player.Get();
  if (attacker && attacker->attack) attacker->attack->NoteHit(spell, PlayerId(), ReachPlaces(), IsMine(), RelayedAt());
  // Keeps the 64 latest hits; the oldest goes first, so a long fight without credits cannot grow
  // the list further.
  if (hitBy_.size() >= 64) hitBy_.erase(hitBy_.begin());
  hitBy_.push_back(hit->attackerID);

  // Set before the damage, since a Die below credits the kill to curAttacker.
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
    // A spell's own hit damage takes precedence; nearbyDamage counts for a spell without it.
    std::int32_t amount = onHit.doDamage ? onHit.damage : spell->onSelfCast.nearbyDamage;
    // The owner alone turns the last heart into a death. Elsewhere 1 heart less 2 stands at -1
    // until the owner's Die arrives and sets it to 0.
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
  // Counted on the owner and on the clients its call reaches, so each can judge the later credit
  // by its own numbers.
  deaths_++;
  curState = PlayerState::Dead;
  curHp = 0;
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerDeath, transform().position());
  if (Shake* shake = Shake::inst)
    if (Camera* cam = Camera::Main()) shake->ShakeObject(&cam->gameObject(), 0.2f, 0.1f, 5);
  // Called with curState already Dead, which RemoveStun leaves alone; it resets the colour and
  // lifts the stun's blocks.
  RemoveStun();
  if (IsMine()) {
    if (rig) {
      rig->SetVelocity({0, 0});
      rig->SetKinematic(true);
    }
    transform().SetPosition(kParkingPosition);
    MatchRules* rules = MatchRules::inst;
    respawnTime = world().Time() + (rules ? rules->deadDuration : 0.0f);
    // Sent to Others and not All: this client is running Die now, and a second run would count two
    // deaths.
    netView->Rpc(rpc::Die, RpcTarget::Others);
    // Goes out after Die, since CheckKillPlayer wants the death counted first. curAttacker lasts
    // until the next Spawn, so a fall after a hit also credits the last attacker.
    if (Player* killer = curAttacker.Get(); killer && killer->netView)
      killer->netView->Rpc(rpc::KillPlayer, RpcTarget::All, PlayerId());
  }
  RefreshHearts();
  if (AudioManager* am = AudioManager::inst; am && !am->playerDeath.empty())
    am->Play(audioSource, am->playerDeath, false);
}

void Player::KillPlayer(std::int32_t victimID) {
  PlayerRoster* registry = PlayerRoster::inst;
  NetworkPlayer* victimRec = registry ? registry->GetPlayer(victimID) : nullptr;
  // The credit is booked before the return below, so deaths and credits stay paired even when the
  // score no longer changes.
  if (Player* victim = victimRec ? victimRec->player.Get() : nullptr) victim->NoteCredit(PlayerId());
  MatchRules* rules = MatchRules::inst;
  // After the win every client shows the master's final counts; a credit
  // landing later would change them on some screens only.
  if (rules && rules->ScoresFinal()) return;
  SetScore(score + 1);
  if (PlayerRoster* pm = PlayerRoster::inst) pm->onKillCredited.Invoke(KillCredit{PlayerId(), victimID});
  NetClient* net = NetClient::Of(&world());
  // The master alone judges the win, so clients whose counts differ for a moment do not each
  // decide it.
  if (rules && net && net->IsMasterClient()) rules->CheckWinCondition();
}

void Player::SetScore(std::int32_t kills) {
  score = kills;
  // Rebind reads this copy in the record to give a re-created character its kills.
  if (NetworkPlayer* rec = networkPlayer()) rec->score = score;
  if (PlayerUI* panel = ui.Get()) panel->UpdateScore();
}

void Player::Spawn(Vec3 spawnPoint) {
  placed_ = true;
  if (attack) attack->Placed(spawnPoint);
  // Clears the attacker, so a fall in the new life credits nobody until a new hit.
  curAttacker.Reset();
  curState = PlayerState::Idle;
  curHp = maxHp;
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->playerSpawn, transform().position(), &gameObject());
  RefreshHearts();
  // Copies elsewhere stop here; the owner goes on and sends Spawn to the others, even when the
  // placement itself came by a call.
  if (!IsMine()) return;
  if (rig) rig->SetKinematic(false);
  transform().SetPosition(spawnPoint);
  netView->Rpc(rpc::Spawn, RpcTarget::Others, spawnPoint);
  MatchRules* rules = MatchRules::inst;
  SpellManager* spells = SpellManager::inst;
  if (rules && spells && rules->spellDistribution == SpellDistributionType::RandomOnSpawn)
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
  // The newest stun sets the end, even an earlier one: 3 seconds from time 10 end at 13, but 1
  // second from 11 then ends at 12.
  stunEndTime = world().Time() + duration;
  curColor = Color::Blue();
  Tint(curColor);
  if (move) move->canMove = false;
  if (attack) attack->canAttack = false;
  // Sideways motion stops while a fall or jump goes on.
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
  if (attack) {
    attack->NoteTeleport();
    attack->Placed(tpPos);
  }
  // Created before the move, so the effect marks the place the character leaves.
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
  // Goes back to curColor as it is now, not as it was at the start, so a stun that began or ended
  // during the flash shows its proper colour.
  Tint(curColor);
}

void Player::Tint(Color c) {
  // Fading works on the copy, so curColor keeps its alpha and repeated tints do not add up: alpha
  // 1 is drawn at 0.35 each time.
  if (faded_) c.a *= kFadedAlpha;
  if (sr) sr->color = c;
}

void Player::SetFaded(bool faded) {
  faded_ = faded;
  Tint(curColor);
}

void Player::RefreshHearts() {
  if (PlayerUI* panel = ui.Get()) panel->UpdateHealth();
}

}  // namespace qm
