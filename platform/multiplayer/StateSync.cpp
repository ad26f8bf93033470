#include "platform/multiplayer/StateSync.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/ByteReader.h"
#include "platform/multiplayer/ByteWriter.h"
#include "platform/multiplayer/NetworkView.h"

namespace qm {

namespace {
constexpr std::size_t kMaxSamples = 32;
constexpr double kMaxExtrapolation = 0.1;
constexpr double kResyncGap = 20.0;  // seconds without samples: start afresh

constexpr float kPlaceStep = 256;     // per unit
constexpr float kVelocityStep = 64;   // per unit/s
constexpr int kAnimInline = 15;
constexpr std::uint8_t kHasZ = 1, kLeft = 2, kMoving = 4, kReserved = 0x80;

// Not finite or beyond every world: written as a value the decoder refuses.
std::int32_t Fixed(float v, float step) {
  const double q = std::round(static_cast<double>(v) * step);
  if (!std::isfinite(q) || std::fabs(q) > static_cast<double>(kMaxCoordinate) * step)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(q);
}

std::uint16_t WireMs(double t) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::llround(t * 1000)) & 0xFFFF);
}

// Two payloads that differ at most in their time.
bool SameState(const Bytes& a, const Bytes& b) {
  return a.size() == b.size() && a.size() > 2 && std::equal(a.begin() + 2, a.end(), b.begin() + 2);
}
}  // namespace

Bytes StateSync::Encode(const StateSample& s, std::uint16_t timeMs) {
  Bytes out;
  out.reserve(16);
  ByteWriter w(out);
  w.U16(timeMs);
  const std::int32_t vx = Fixed(s.velocity.x, kVelocityStep), vy = Fixed(s.velocity.y, kVelocityStep);
  const bool moving = vx != 0 || vy != 0;
  const bool hasZ = Fixed(s.position.z, kPlaceStep) != 0;
  const bool animInline = s.animState >= 0 && s.animState < kAnimInline;
  std::uint8_t flags = (hasZ ? kHasZ : 0) | (s.facing < 0 ? kLeft : 0) | (moving ? kMoving : 0);
  flags |= static_cast<std::uint8_t>((animInline ? s.animState : kAnimInline) << 3);
  w.U8(flags);
  w.SVar(Fixed(s.position.x, kPlaceStep));
  w.SVar(Fixed(s.position.y, kPlaceStep));
  if (hasZ) w.SVar(Fixed(s.position.z, kPlaceStep));
  if (moving) {
    w.SVar(vx);
    w.SVar(vy);
  }
  if (!animInline) w.SVar(s.animState);
  return out;
}

std::optional<StateSync::Decoded> StateSync::Decode(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  Decoded d;
  d.timeMs = r.U16();
  const std::uint8_t flags = r.U8();
  if (flags & kReserved) return std::nullopt;
  d.sample.position.x = static_cast<float>(r.SVar() / static_cast<double>(kPlaceStep));
  d.sample.position.y = static_cast<float>(r.SVar() / static_cast<double>(kPlaceStep));
  if (flags & kHasZ) d.sample.position.z = static_cast<float>(r.SVar() / static_cast<double>(kPlaceStep));
  if (flags & kMoving) {
    d.sample.velocity.x = static_cast<float>(r.SVar() / static_cast<double>(kVelocityStep));
    d.sample.velocity.y = static_cast<float>(r.SVar() / static_cast<double>(kVelocityStep));
  }
  d.sample.facing = (flags & kLeft) ? -1.0f : 1.0f;
  const int anim = (flags >> 3) & 0xF;
  d.sample.animState = anim == kAnimInline ? r.SVar() : anim;
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  // A position no world holds would reach the transform and the body.
  if (!PlausiblePlace(d.sample.position)) return std::nullopt;
  for (float v : {d.sample.velocity.x, d.sample.velocity.y})
    if (std::fabs(v) > kMaxCoordinate) return std::nullopt;
  return d;
}

void StateSync::Awake() {
  view_ = gameObject().GetComponent<NetworkView>();
  if (!view_) {
    world().GetLog().Error("StateSync on '" + gameObject().name + "' needs a NetworkView on the same object.");
    return;
  }
  delay_ = minBufferDelay;
  view_->SetStateReceiver(this, [this](std::span<const std::uint8_t> p, double arrival) { OnState(p, arrival); });
}

void StateSync::OnDestroy() {
  if (view_) view_->SetStateReceiver(nullptr, {});
}

StateSample StateSync::Current() const {
  if (source) return source();
  return {transform().position(), velocity, facing, animState};
}

void StateSync::LateUpdate() {
  if (!view_ || !view_->IsMine() || sendRate <= 0) return;
  const double now = world().TimeExact();
  Bytes state = Encode(Current(), WireMs(now));
  const bool same = SameState(state, lastSent_);
  if (same) stillAt_ = now;
  const double period = 1.0 / sendRate;
  if (nextSend_ < 0 || now - nextSend_ > period) nextSend_ = now;
  if (now + 1e-4 < nextSend_) return;
  nextSend_ += period;
  // Twice the same place lets the copy know it is at rest; a third time
  // keeps that when one of them is lost, before the copy would extrapolate.
  if (same && repeats_ >= 2 && keepAliveRate > 0 && now - lastSentAt_ + 1e-4 < 1.0 / keepAliveRate) {
    skipped_ = true;
    return;
  }
  if (!same && skipped_) {
    Bytes anchor = lastSent_;
    const std::uint16_t ms = WireMs(stillAt_);
    anchor[0] = static_cast<std::uint8_t>(ms & 0xFF);
    anchor[1] = static_cast<std::uint8_t>(ms >> 8);
    view_->SendState(std::move(anchor));
  }
  repeats_ = same ? repeats_ + 1 : 0;
  skipped_ = false;
  lastSentAt_ = now;
  lastSent_ = state;
  view_->SendState(std::move(state));
}

void StateSync::OnState(std::span<const std::uint8_t> payload, double arrival) {
  if (view_ && view_->IsMine()) return;  // a late sample from before a hand-over
  auto d = Decode(payload);
  if (!d) return;
  if (haveTime_ && arrival - lastArrival_ > kResyncGap) {
    haveTime_ = false;
    buffer_.clear();
    before_.reset();
  }
  if (!haveTime_) {
    haveTime_ = true;
    senderTime_ = 0;
    offset_ = arrival;
    jitter_ = 0;
    delay_ = minBufferDelay;
    firstMs_ = d->timeMs;
    played_ = false;
    Apply(d->sample);
  } else {
    auto diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(d->timeMs - lastMs_));
    if (diff <= 0) return;  // older than what we have
    senderTime_ += diff / 1000.0;
  }
  lastMs_ = d->timeMs;
  lastArrival_ = arrival;
  received_++;
  // The lowest transit seen is the clock offset; how far samples arrive
  // behind it is the jitter the buffer must cover.
  const double o = arrival - senderTime_;
  if (o < offset_) offset_ = o;
  else offset_ += (o - offset_) * 0.002;
  jitter_ = jitter_ * 0.9 + (o - offset_) * 0.1;
  // Motion after a rest whose last unchanged sample was lost (with the
  // first moving one, in the same datagram): the owner set off between the
  // last keep-alive and one send period before this sample. How far it got
  // at the speed it has tells when; the copy neither creeps off early nor
  // jumps to catch up.
  const double period = sendRate > 0 ? 1.0 / sendRate : 0.05;
  if (buffer_.size() >= 2) {
    const Timed& last = buffer_.back();
    const Timed& prev = buffer_[buffer_.size() - 2];
    if (last.s.position == prev.s.position && !(d->sample.position == last.s.position) &&
        senderTime_ - last.t > 1.5 * period) {
      double setOff = senderTime_ - period;
      const float speed = d->sample.velocity.Magnitude();
      if (speed > 0) {
        const double took = (d->sample.position - last.s.position).Magnitude() / speed;
        setOff = std::clamp(senderTime_ - took, last.t + 0.5 * period, senderTime_ - period);
      }
      buffer_.push_back({setOff, last.s});
    }
  }
  buffer_.push_back({senderTime_, d->sample});
  while (buffer_.size() > kMaxSamples) buffer_.pop_front();
}

std::optional<double> StateSync::PlaybackTime() const {
  if (!played_) return std::nullopt;
  const double t = std::fmod(firstMs_ / 1000.0 + renderT_, 65.536);
  return t < 0 ? t + 65.536 : t;
}

void StateSync::Apply(const StateSample& s) {
  if (writeTransform) transform().SetPosition(s.position);
  velocity = s.velocity;
  facing = s.facing;
  animState = s.animState;
}

StateSample StateSync::Ahead(const StateSample* a, const StateSample& b, double ahead) {
  StateSample s = b;
  if (a && a->position == b.position) return s;
  s.position += Vec3(b.velocity * static_cast<float>(std::min(ahead, kMaxExtrapolation)));
  return s;
}

void StateSync::Update() {
  if (!view_ || view_->IsMine() || buffer_.empty()) return;
  const double now = world().TimeExact();
  const double dt = lastUpdate_ < 0 ? 0 : now - lastUpdate_;
  lastUpdate_ = now;
  const double period = sendRate > 0 ? 1.0 / sendRate : 0.05;
  const double target = std::clamp(1.5 * period + 2.5 * jitter_, static_cast<double>(minBufferDelay),
                                   static_cast<double>(maxBufferDelay));
  // Grow quickly when samples come late, shrink slowly when they settle.
  delay_ += std::clamp(target - delay_, -0.1 * dt, 0.5 * dt);
  const double renderT = now - offset_ - delay_;
  renderT_ = renderT;
  played_ = true;
  // The sample before the front, kept to tell a resting character.
  while (buffer_.size() > 2 && buffer_[1].t <= renderT) {
    before_ = buffer_.front();
    buffer_.pop_front();
  }
  const Timed& a = buffer_.front();
  if (renderT <= a.t || buffer_.size() == 1) {
    Apply(renderT > a.t ? Ahead(before_ ? &before_->s : nullptr, a.s, renderT - a.t) : a.s);
    return;
  }
  const Timed& b = buffer_[1];
  if (renderT >= b.t) {
    Apply(Ahead(&a.s, b.s, renderT - b.t));
    return;
  }
  const float k = static_cast<float>((renderT - a.t) / (b.t - a.t));
  StateSample s = a.s;
  s.position = a.s.position + (b.s.position - a.s.position) * k;
  s.velocity = a.s.velocity + (b.s.velocity - a.s.velocity) * k;
  Apply(s);
}

}  // namespace qm
