// The enabled cameras of a world, in the order they were enabled.
#pragma once

#include <vector>

namespace qm {

class Camera;

struct CameraList {
  std::vector<Camera*> cameras;
  Camera* Main() const { return cameras.empty() ? nullptr : cameras.front(); }
};

}  // namespace qm
