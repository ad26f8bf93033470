/*
 * Presents several transports as one by putting each one's index into the peer ids it reports.
 * Poll joins index and local id on the way out; Send and Disconnect take them apart again to reach
 * the right transport.
 */
#include "platform/multiplayer/MultiTransport.h"

namespace qm {

void MultiTransport::Add(Transport& t) {
  // Only the pointer is kept, so `t` must stay alive while in use. One beyond kMaxTransports is
  // silently left out.
  if (transports_.size() < kMaxTransports) transports_.push_back(&t);
}

Transport* MultiTransport::Of(PeerId id) const {
  const std::size_t i = IndexOf(id);
  return i < transports_.size() ? transports_[i] : nullptr;
}

void MultiTransport::TakeFrom(std::size_t index, std::vector<TransportEvent>& out, int waitMs) {
  const std::size_t start = out.size();
  transports_[index]->Poll(out, waitMs);
  // Only events added by this Poll are rewritten; earlier ones may already carry another
  // transport's index.
  for (std::size_t i = start; i < out.size(); ++i) out[i].peer = Join(index, out[i].peer & kLocalMask);
}

void MultiTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  if (transports_.empty()) return;
  const std::size_t before = out.size();
  for (std::size_t i = 1; i < transports_.size(); ++i) TakeFrom(i, out, 0);
  // Only the first transport added may block, and only if the others had nothing. After such a
  // wait they are asked once more, so their events need not sit until the next Poll.
  const bool waited = out.size() == before && waitMs > 0;
  TakeFrom(0, out, out.size() == before ? waitMs : 0);
  // Woken for one of the others, or it came during the wait.
  if (waited)
    for (std::size_t i = 1; i < transports_.size(); ++i) TakeFrom(i, out, 0);
}

void MultiTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (Transport* t = Of(peer)) t->Send(peer & kLocalMask, channel, data);
}

void MultiTransport::Flush() {
  for (Transport* t : transports_) t->Flush();
}

void MultiTransport::Disconnect(PeerId peer) {
  if (Transport* t = Of(peer)) t->Disconnect(peer & kLocalMask);
}

TransportStats MultiTransport::Stats() const {
  TransportStats sum;
  for (const Transport* t : transports_) {
    const TransportStats s = t->Stats();
    sum.packetsSent += s.packetsSent;
    sum.packetsReceived += s.packetsReceived;
    sum.bytesSent += s.bytesSent;
    sum.bytesReceived += s.bytesReceived;
    sum.datagramsSent += s.datagramsSent;
    sum.datagramsReceived += s.datagramsReceived;
    sum.datagramBytesSent += s.datagramBytesSent;
    sum.datagramBytesReceived += s.datagramBytesReceived;
  }
  return sum;
}

}  // namespace qm
