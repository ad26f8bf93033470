#include "platform/multiplayer/StateSync.h"

#include <algorithm>
#include <cmath>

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

std::int16_t Quantize(float v, float scale) {
  float q = std::round(v * scale);
  if (!(q == q)) q = 0;
  return static_cast<std::int16_t>(std::clamp(q, -32767.0f, 32767.0f));
}
}  // namespace

Bytes StateSync::Encode(const StateSample& s, std::uint16_t timeMs) {
  Bytes out;
  ByteWriter w(out);
  w.U16(timeMs);
  const bool hasZ = s.position.z != 0;
  w.U8(hasZ ? 1 : 0);
  w.F32(s.position.x);
  w.F32(s.position.y);
  if (hasZ) w.F32(s.position.z);
  w.I16(Quantize(s.velocity.x, 100));
  w.I16(Quantize(s.velocity.y, 100));
  float f = std::clamp(s.facing, -1.0f, 1.0f);
  w.U8(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(f * 127))));
  w.SVar(s.animState);
  return out;
}

std::optional<StateSync::Decoded> StateSync::Decode(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  Decoded d;
  d.timeMs = r.U16();
  std::uint8_t flags = r.U8();
  if (flags > 1) return std::nullopt;
  d.sample.position.x = r.F32();
  d.sample.position.y = r.F32();
  if (flags & 1) d.sample.position.z = r.F32();
  d.sample.velocity.x = r.I16() / 100.0f;
  d.sample.velocity.y = r.I16() / 100.0f;
  d.sample.facing = static_cast<std::int8_t>(r.U8()) / 127.0f;
  d.sample.animState = r.SVar();
  if (!r.ok() || !r.AtEnd()) return std::nullopt;
  // A position no world holds would reach the transform and the body.
  if (!PlausiblePlace(d.sample.position)) return std::nullopt;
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
  const double period = 1.0 / sendRate;
  if (nextSend_ < 0 || now - nextSend_ > period) nextSend_ = now;
  if (now + 1e-4 < nextSend_) return;
  nextSend_ += period;
  auto ms = static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::llround(now * 1000)) & 0xFFFF);
  view_->SendState(Encode(Current(), ms));
}

void StateSync::OnState(std::span<const std::uint8_t> payload, double arrival) {
  if (view_ && view_->IsMine()) return;  // a late sample from before a hand-over
  auto d = Decode(payload);
  if (!d) return;
  if (haveTime_ && arrival - lastArrival_ > kResyncGap) {
    haveTime_ = false;
    buffer_.clear();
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
  while (buffer_.size() > 2 && buffer_[1].t <= renderT) buffer_.pop_front();
  const Timed& a = buffer_.front();
  if (renderT <= a.t || buffer_.size() == 1) {
    StateSample s = a.s;
    if (renderT > a.t) {
      float ahead = static_cast<float>(std::min(renderT - a.t, kMaxExtrapolation));
      s.position += Vec3(a.s.velocity * ahead);
    }
    Apply(s);
    return;
  }
  const Timed& b = buffer_[1];
  if (renderT >= b.t) {
    StateSample s = b.s;
    float ahead = static_cast<float>(std::min(renderT - b.t, kMaxExtrapolation));
    s.position += Vec3(b.s.velocity * ahead);
    Apply(s);
    return;
  }
  const float k = static_cast<float>((renderT - a.t) / (b.t - a.t));
  StateSample s = a.s;
  s.position = a.s.position + (b.s.position - a.s.position) * k;
  s.velocity = a.s.velocity + (b.s.velocity - a.s.velocity) * k;
  Apply(s);
}

}  // namespace qm
