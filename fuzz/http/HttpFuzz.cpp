// The web port's request head reader on anything at all. An accepted head
// must hold only what the checks promise (a token method, a path target,
// no control bytes in a header, no more headers than allowed), and writing
// it out again must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/multiplayer/HttpHead.h"
#include "platform/multiplayer/WebSocketFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMaxHeaders = 8;
  qm::HttpHead head;
  std::string why;
  const int status = qm::ParseHttpHead(in, kMaxHeaders, head, why);
  if (status != 0) {
    if (why.empty() || status < 400 || status > 599) std::abort();
    return 0;
  }
  if (head.method.empty() || head.target.empty() || head.target[0] != '/' || head.headers.size() > kMaxHeaders)
    std::abort();
  if (head.path != head.target.substr(0, head.target.find('?'))) std::abort();
  std::string again = head.method + " " + head.target + " HTTP/1." + std::to_string(head.minorVersion) + "\r\n";
  for (auto& [name, value] : head.headers) {
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
    again += name + ": " + value + "\r\n";
  }
  again += "\r\n";
  qm::HttpHead twice;
  if (qm::ParseHttpHead(again, kMaxHeaders, twice, why) != 0 || twice.method != head.method ||
      twice.target != head.target || twice.headers != head.headers)
    std::abort();
  // A key the handshake accepts always has an answer of the right shape.
  const std::string_view key = head.Header("Sec-WebSocket-Key");
  if (qm::ValidWebSocketKey(key) && qm::WebSocketAcceptKey(key).size() != 28) std::abort();
  return 0;
}
