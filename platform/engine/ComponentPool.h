// Storage for components: slots in steps of 8 bytes, carved from large
// blocks. From the ordinary heap a component sits between its object, the
// object's name, children list and handle tokens, some 400 bytes from the
// next component; from here the components of objects made one after
// another lie side by side, and the frame's update loop walks memory in
// order. Freed slots are reused, most recent first. Blocks stay until the
// pool goes (the shared pool lives as long as the process).
//
// Under AddressSanitizer a free slot is poisoned and waits behind a
// quarantine of later frees before it is handed out again, so a stale
// component pointer still faults.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace qm {

class ComponentPool {
 public:
  // A size that is an odd multiple of 8 belongs to a type aligned to at
  // most 8, so slots of 8-byte steps keep every type's alignment: slots of
  // a multiple of 16 lie on 16-byte boundaries.
  static constexpr std::size_t kGranule = 8;
  // Larger components come from the heap.
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  ComponentPool() = default;
  ~ComponentPool();
  ComponentPool(const ComponentPool&) = delete;
  ComponentPool& operator=(const ComponentPool&) = delete;

  // The pool every Component is allocated from. Worlds may step on
  // different threads, so it takes a lock.
  static ComponentPool& Shared();

  // At least `size` bytes, aligned as new would for a type of that size
  // (16, or 8 for an odd multiple of 8); `size` must be passed back to Free.
  void* Allocate(std::size_t size);
  void Free(void* p, std::size_t size);

  // Pooled slots handed out and not freed yet.
  std::size_t InUse() const;

 private:
  struct SizeClass {
    char* next = nullptr;  // the untouched rest of the newest block
    char* end = nullptr;
    std::deque<void*> free;
  };
  static std::size_t ClassOf(std::size_t size) { return (size + kGranule - 1) / kGranule; }

  mutable std::mutex mutex_;
  SizeClass classes_[kLargest / kGranule + 1];
  std::vector<void*> blocks_;
  std::size_t inUse_ = 0;
};

}  // namespace qm
