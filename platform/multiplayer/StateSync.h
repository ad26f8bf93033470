// Replicates an object's position, velocity, facing and an integer
// animation state from the view's owner to every other client over the
// unreliable channel, at `sendRate` per second. A state that has not
// changed since the last three sent is sent again only `keepAliveRate`
// times a second; when it changes again, the last unchanged one goes first,
// stamped with the last frame it held, so the copy starts moving when the
// owner did. Copies play the samples back a little in the past (about
// 100 ms, more when the measured jitter needs it), interpolating between
// samples and extrapolating briefly with the velocity when samples are late,
// but never from a sample that repeats its predecessor's place: a character
// at rest stays put.
//
// Needs a NetworkView on the same object. Knows nothing of physics: the
// owner's values come from `source` when set, else from the transform and
// the fields below; copies write the transform (unless writeTransform is
// off) and expose what they received in the same fields.
//
// Payload (inside a State message):
//   u16 sender time, ms (wraps) | u8 flags
//   svarint x*256 | svarint y*256 | [svarint z*256]
//   [svarint vx*64 | svarint vy*64] | [svarint anim]
// flags: bit 0 z follows, bit 1 facing left, bit 2 velocity follows (else
// at rest), bits 3-6 the animation state 0..14, or 15: anim follows;
// bit 7 is zero. A 1/256 unit step is under 0.2 px on a 1280x720 screen
// framing a map (44 px a unit on Arena); 1/64 unit/s is what extrapolating
// for 0.1 s needs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/multiplayer/NetValue.h"

namespace qm {

class NetworkView;

struct StateSample {
  Vec3 position;
  Vec2 velocity;
  float facing = 1;  // -1 .. 1; the sign is what a side-on character needs
  std::int32_t animState = 0;
};

class StateSync : public Component {
 public:
  float sendRate = 20;
  float keepAliveRate = 4;
  float minBufferDelay = 0.1f;
  float maxBufferDelay = 0.4f;
  bool writeTransform = true;
  std::function<StateSample()> source;

  // The owner sets these (when there is no source); copies read them.
  Vec2 velocity;
  float facing = 1;
  std::int32_t animState = 0;

  // Copies: the playback delay in use, the measured jitter, samples held.
  float BufferDelay() const { return static_cast<float>(delay_); }
  float Jitter() const { return static_cast<float>(jitter_); }
  std::size_t Buffered() const { return buffer_.size(); }
  std::uint64_t Received() const { return received_; }
  // Copies: the owner's clock time (seconds, modulo 65.536 as the wire
  // carries it) of what the copy shows now; none before its first playback.
  std::optional<double> PlaybackTime() const;

  static Bytes Encode(const StateSample& s, std::uint16_t timeMs);
  struct Decoded {
    StateSample sample;
    std::uint16_t timeMs = 0;
  };
  static std::optional<Decoded> Decode(std::span<const std::uint8_t> payload);

  void Awake() override;
  void OnDestroy() override;
  void Update() override;
  void LateUpdate() override;

 private:
  struct Timed {
    double t;  // sender time, seconds
    StateSample s;
  };
  void OnState(std::span<const std::uint8_t> payload, double arrival);
  // Extrapolates from `b` (after `a`) by `ahead` seconds unless it is at rest.
  static StateSample Ahead(const StateSample* a, const StateSample& b, double ahead);
  StateSample Current() const;
  void Apply(const StateSample& s);

  NetworkView* view_ = nullptr;
  double nextSend_ = -1;
  std::deque<Timed> buffer_;
  std::optional<Timed> before_;
  bool haveTime_ = false;
  std::uint16_t lastMs_ = 0;
  double senderTime_ = 0, lastArrival_ = 0;
  double offset_ = 0, jitter_ = 0, delay_ = 0.1;
  double lastUpdate_ = -1;
  // Owner: the last payload sent, when, how often in a row, and the last
  // frame (time) that still showed it.
  Bytes lastSent_;
  double lastSentAt_ = 0, stillAt_ = 0;
  int repeats_ = 0;
  bool skipped_ = false;
  std::uint16_t firstMs_ = 0;
  double renderT_ = 0;
  bool played_ = false;
  std::uint64_t received_ = 0;
};

}  // namespace qm
