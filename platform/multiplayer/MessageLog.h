// Encoded messages kept end to end, oldest first, until the other side
// says it has them: what a seat replays to its member, and what a client
// sends again after it takes its seat back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/multiplayer/NetValue.h"

namespace qm {

class MessageLog {
 public:
  void Append(std::span<const std::uint8_t> encoded);
  // Forgets the oldest `n` (at most all).
  void DropFront(std::uint32_t n);
  void Clear();
  void ForEach(const std::function<void(std::span<const std::uint8_t>)>& fn) const;
  std::uint32_t Count() const { return count_; }
  std::size_t Bytes() const { return buffer_.size() - front_; }
  // What the log holds in memory, its slack included.
  std::size_t Capacity() const { return buffer_.capacity(); }

 private:
  qm::Bytes buffer_;
  std::size_t front_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace qm
