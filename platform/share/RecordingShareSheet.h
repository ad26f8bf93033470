// A share sheet for tests: keeps every request, in order.
#pragma once

#include <vector>

#include "platform/share/ShareSheet.h"

namespace qm {

class RecordingShareSheet : public ShareSheet {
 public:
  void Share(const ShareRequest& request) override { requests.push_back(request); }
  std::vector<ShareRequest> requests;
};

}  // namespace qm
