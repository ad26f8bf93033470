// A bare client over the wire code and ENet for the fleet tests: one link
// at a time, requests sent with their Hello in one packet the way the
// game's client does after a redirect, redirects followed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"

namespace qm::fleet::test {

// Starts out as NoAnswer, so running out of time needs no special handling. In that case port
// stays 0, while redirects still tells how many were followed.
struct Outcome {
  enum class Kind { Joined, Failed, NoAnswer } kind = Kind::NoAnswer;
  FailCode code = FailCode::None;
  std::string message;
  std::uint16_t port = 0;  // where it ended
  int redirects = 0;
};

class RawClient {
 public:
  // Asks `port` for `request` (CreateRoom or JoinRoom); a Joined keeps the link.
  Outcome Ask(std::uint16_t port, const Message& request, double seconds = 5) {
    Outcome out;
    // One deadline for the whole request: following a redirect does not buy more time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Allows the first server and three more. A fourth redirect is counted but not followed, and
    // the result stays NoAnswer.
    for (int hop = 0; hop < 4; ++hop) {
      // A link left by an earlier Ask is reused if the port is the same. On a new link the request
      // waits for the Connected event; on an old one the Hello has already gone out, so the
      // request goes alone.
      if (!link_ || port != port_) {
        link_ = EnetTransport::Connect("127.0.0.1", port);
        port_ = port;
        connected_ = false;
      } else {
        Send({request});
      }
      bool redirected = false;
      while (std::chrono::steady_clock::now() < until && !redirected) {
        events_.clear();
        link_->Poll(events_, 2);
        for (auto& ev : events_) {
          if (ev.kind == TransportEvent::Kind::Connected) {
            connected_ = true;
            Send({msg::Hello{"1.0", "Raw"}, request});
          }
          if (ev.kind != TransportEvent::Kind::Received) continue;
          std::vector<Message> ms;
          if (DecodePacket(ev.data, ms) != PacketError::None) continue;
          for (auto& m : ms) {
            if (std::holds_alternative<msg::Joined>(m)) {
              out.kind = Outcome::Kind::Joined;
              out.port = port_;
              return out;
            }
            if (auto* r = std::get_if<msg::Redirect>(&m)) {
              port = static_cast<std::uint16_t>(r->port);
              out.redirects++;
              redirected = true;
              // With the link gone, the loops must end before another Poll, which the flag sees
              // to. The empty link also makes the next hop connect even if the port is unchanged.
              link_.reset();
            }
            auto fail = [&](FailCode c, const std::string& text) {
              out.kind = Outcome::Kind::Failed;
              out.code = c;
              out.message = text;
              out.port = port_;
            };
            if (auto* f = std::get_if<msg::CreateFailed>(&m)) fail(f->code, f->message);
            if (auto* f = std::get_if<msg::JoinFailed>(&m)) fail(f->code, f->message);
            if (out.kind == Outcome::Kind::Failed) return out;
          }
          if (redirected) break;
        }
      }
      // No redirect and no return above means the deadline passed.
      if (!redirected) return out;
    }
    return out;
  }
  // Services the link between requests without waiting. The events it collects are dropped by the
  // next poll.
  void Pump() {
    if (!link_) return;
    events_.clear();
    link_->Poll(events_, 0);
  }

 private:
  void Send(const std::vector<Message>& ms) {
    PacketWriter w;
    for (auto& m : ms) w.Add(m);
    // The writer may hand back more than one packet, so each is queued before a single flush.
    for (auto& p : w.Take()) link_->Send(kServerPeer, Channel::Reliable, p);
    link_->Flush();
  }
  std::unique_ptr<EnetTransport> link_;
  std::uint16_t port_ = 0;
  bool connected_ = false;
  std::vector<TransportEvent> events_;
};

}  // namespace qm::fleet::test
