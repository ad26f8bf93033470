// Where the serving thread leaves its latest metrics text and health for
// the HTTP thread to read: the serving thread never blocks on a scraper,
// and a scraper never reads a counter while it is being written.
//
// Health, for load balancers: healthy while the serving thread has
// published within `staleAfter` seconds and has not begun to stop. A
// stuck loop stops publishing, so it reads unhealthy on its own.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/ops/HttpResponder.h"

namespace qm::ops {

class MetricsBoard {
 public:
  explicit MetricsBoard(double staleAfter = 5.0) : staleAfter_(staleAfter) {}
  // `note` says how the server is (e.g. that its directory is unreachable);
  // it does not change the verdict.
  void Publish(std::string text, double now, std::string note = {});
  void Draining();
  // GET /metrics and /healthz; everything else 404. `now` on the same steady clock as Publish.
  HttpReply Answer(std::string_view path, double now) const;

 private:
  mutable std::mutex mutex_;
  std::string text_, note_;
  double publishedAt_ = -1;
  double staleAfter_;
  bool draining_ = false;
};

}  // namespace qm::ops
