/*
 * Holds the last published text, note and time under one mutex, so Answer sees the three from the
 * same Publish call.
 */
#include "platform/ops/MetricsBoard.h"

namespace qm::ops {

void MetricsBoard::Publish(std::string text, double now, std::string note) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  note_ = std::move(note);
  publishedAt_ = now;
}

void MetricsBoard::Draining() {
  std::lock_guard lock(mutex_);
  draining_ = true;
}

HttpReply MetricsBoard::Answer(std::string_view path, double now) const {
  std::lock_guard lock(mutex_);
  if (path == "/metrics") {
    if (publishedAt_ < 0) return {503, "text/plain; charset=utf-8", "no metrics yet\n"};
    return {200, "text/plain; version=0.0.4; charset=utf-8", text_};
  }
  if (path == "/healthz") {
    // Tested first, so stopping wins over a fresh publish; /metrics still answers meanwhile.
    if (draining_) return {503, "text/plain; charset=utf-8", "stopping\n"};
    if (publishedAt_ < 0) return {503, "text/plain; charset=utf-8", "starting\n"};
    // The limit itself still passes: with 5 seconds, text published at 10 is healthy at 15 and
    // stale just after.
    if (now - publishedAt_ > staleAfter_) return {503, "text/plain; charset=utf-8", "the serving loop is not answering\n"};
    return {200, "text/plain; charset=utf-8", note_.empty() ? std::string("ok\n") : "ok; " + note_ + "\n"};
  }
  return {404, "text/plain; charset=utf-8", "not found: /metrics or /healthz\n"};
}

}  // namespace qm::ops
