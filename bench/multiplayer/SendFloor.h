// What the kernel alone costs one thread per loopback datagram: the floor
// under any UDP relay that sends one datagram per delivery, whatever its
// protocol. A child process drains the receiving sockets so that only the
// sends are on the measured thread.
#pragma once

namespace qm {

struct SendFloor {
  double sendUs = 0;     // CPU per datagram sent
  double sentPerSec = 0; // the rate reached (the goal's, unless the thread could not)
  int datagrams = 0;
};

// Sends `perSecond` datagrams of `bytes` for `seconds`, round robin to
// `receivers` sockets on 127.0.0.1; nothing when sockets cannot be opened.
SendFloor MeasureSendFloor(int perSecond, int bytes, int receivers, double seconds);

}  // namespace qm
