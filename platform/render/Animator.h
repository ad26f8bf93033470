// Plays a controller's clips on the SpriteRenderer of its object. Setting
// the controller's parameter to a new value starts that value's clip from
// its first frame; setting the same value again changes nothing. A value
// without a clip keeps the current clip playing.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/engine/Component.h"
#include "platform/render/AnimatorController.h"

namespace qm {

class SpriteRenderer;

class Animator : public Component {
 public:
  Animator() = default;
  explicit Animator(std::shared_ptr<const AnimatorController> c) : controller(std::move(c)) {}

  std::shared_ptr<const AnimatorController> controller;
  float speed = 1;

  // Only the controller's parameter exists; another name logs one error
  // line per name and is ignored (and reads 0).
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  // Back to the initial state: the parameter's default value, its clip
  // from the first frame, and the sprite renderer looked up again.
  void Restart();

  const AnimationClip* CurrentClip() const;
  int CurrentFrame() const { return frame_; }
  // Seconds into the current clip.
  float ClipTime() const { return time_; }

  void Awake() override;
  void OnEnable() override;
  void Update() override;

 private:
  bool Known(std::string_view name) const;
  // Clips point into the controller; a controller swapped in later is re-read.
  void Bind();
  void Apply();

  int value_ = 0;
  bool valueSet_ = false;
  const AnimationClip* clip_ = nullptr;
  float time_ = 0;
  int frame_ = 0;
  SpriteRenderer* target_ = nullptr;
  const AnimatorController* bound_ = nullptr;
  mutable std::set<std::string, std::less<>> unknownLogged_;
};

}  // namespace qm
