/*
 * Looks up the object's RectTransform on first use, adding one if needed, and keeps the pointer
 * afterwards.
 */
#include "platform/ui/UIBehaviour.h"

#include "platform/engine/GameObject.h"
#include "platform/ui/RectTransform.h"

namespace qm {

RectTransform* UIBehaviour::rectTransform() {
  if (!rect_) rect_ = RectTransform::Of(gameObject());
  return rect_;
}

const RectF& UIBehaviour::screenRect() { return rectTransform()->screenRect(); }

}  // namespace qm
