// Several server transports seen as one, so one RoomServerCore serves UDP
// and WebSocket peers in the same rooms under the same checks. Peer ids
// keep the transport's index in their top byte: the first transport's
// peers keep their own ids, the second's are 1 << 24 | id, and so on (each
// transport's ids stay below 1 << 24).
//
// Poll asks the later transports first, without waiting; only when none
// had anything does it wait, on the first. The later ones must wake that
// wait when something arrives for them (EnetTransport::WakeOn), or a
// message that came on one would sit out the other's wait.
#pragma once

#include <memory>
#include <vector>

#include "platform/multiplayer/Transport.h"

namespace qm {

class MultiTransport : public Transport {
 public:
  static constexpr int kIndexShift = 24;
  static constexpr PeerId kLocalMask = (PeerId{1} << kIndexShift) - 1;
  static constexpr std::size_t kMaxTransports = 256;

  // Not owned; they must outlive this.
  void Add(Transport& t);

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;

  static PeerId Join(std::size_t index, PeerId local) { return static_cast<PeerId>(index) << kIndexShift | local; }
  static std::size_t IndexOf(PeerId id) { return id >> kIndexShift; }

 private:
  Transport* Of(PeerId id) const;
  void TakeFrom(std::size_t index, std::vector<TransportEvent>& out, int waitMs);
  std::vector<Transport*> transports_;
};

}  // namespace qm
