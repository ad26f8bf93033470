#include "platform/multiplayer/MessageLog.h"

#include <algorithm>

namespace qm {

namespace {
// Type, varint body length, body: as EncodeMessage wrote it.
std::size_t EncodedLength(std::span<const std::uint8_t> b) {
  std::size_t i = 1;
  std::uint32_t len = 0;
  for (int shift = 0; i < b.size() && shift < 35; shift += 7) {
    const std::uint8_t byte = b[i++];
    len |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  return std::min(b.size(), i + len);
}
}  // namespace

void MessageLog::Append(std::span<const std::uint8_t> encoded) {
  buffer_.insert(buffer_.end(), encoded.begin(), encoded.end());
  count_++;
}

void MessageLog::DropFront(std::uint32_t n) {
  for (; n > 0 && count_ > 0; --n, --count_)
    front_ += EncodedLength(std::span<const std::uint8_t>(buffer_).subspan(front_));
  // Compacted once the dead front outweighs what is kept, so the buffer
  // stays within about twice what it holds.
  if (count_ == 0) {
    buffer_.clear();
    front_ = 0;
  } else if (front_ > buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
  }
  if (buffer_.capacity() > 4 * std::max<std::size_t>(buffer_.size(), 4096)) buffer_.shrink_to_fit();
}

void MessageLog::Clear() {
  qm::Bytes().swap(buffer_);
  front_ = 0;
  count_ = 0;
}

void MessageLog::ForEach(const std::function<void(std::span<const std::uint8_t>)>& fn) const {
  std::span<const std::uint8_t> all(buffer_);
  for (std::size_t at = front_; at < all.size();) {
    const std::size_t n = EncodedLength(all.subspan(at));
    fn(all.subspan(at, n));
    at += n;
  }
}

}  // namespace qm
