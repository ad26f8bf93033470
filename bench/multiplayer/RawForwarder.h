// The baseline for the relay benchmark: a plain ENet forwarder with no
// rooms and no protocol. A peer's first packet is its group number (u32;
// anything before it is dropped); every later packet goes as it is to the
// other peers of that group, on the same channel with the same reliability.
#pragma once

#include <atomic>
#include <cstdint>

namespace qm {

// Serves on 127.0.0.1:port until `stop`; false when it cannot bind.
bool RunRawForwarder(std::uint16_t port, const std::atomic<bool>& stop);

}  // namespace qm
