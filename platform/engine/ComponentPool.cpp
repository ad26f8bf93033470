#include "platform/engine/ComponentPool.h"

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_POOL_ASAN 1
#endif
#endif

#ifdef QM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define QM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QM_POISON(p, n) ((void)(p), (void)(n))
#define QM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qm {

namespace {
#ifdef QM_POOL_ASAN
constexpr std::size_t kQuarantine = 1024;  // frees per size class before a slot is reused
#else
constexpr std::size_t kQuarantine = 0;
#endif
// Blocks start on a cache line, so 64-byte components never straddle two.
constexpr std::align_val_t kBlockAlign{64};
}  // namespace

ComponentPool::~ComponentPool() {
  for (void* b : blocks_) {
    QM_UNPOISON(b, kBlockBytes);
    ::operator delete(b, kBlockAlign);
  }
}

ComponentPool& ComponentPool::Shared() {
  // Never destroyed: a component of a world that outlives static
  // destruction still has somewhere to go back to.
  static ComponentPool* pool = new ComponentPool;
  return *pool;
}

void* ComponentPool::Allocate(std::size_t size) {
  if (size > kLargest) return ::operator new(size);
  const std::size_t k = std::max<std::size_t>(1, ClassOf(size));
  const std::size_t slot = k * kGranule;
  std::lock_guard lock(mutex_);
  SizeClass& sc = classes_[k];
  void* p = nullptr;
  if (sc.free.size() > kQuarantine) {
    // Newest first keeps a reused slot warm in the cache; under the
    // sanitizer, oldest first keeps a freed one poisoned for longer.
    if (kQuarantine == 0) {
      p = sc.free.back();
      sc.free.pop_back();
    } else {
      p = sc.free.front();
      sc.free.pop_front();
    }
  } else {
    if (static_cast<std::size_t>(sc.end - sc.next) < slot) {  // both null before the first block
      char* block = static_cast<char*>(::operator new(kBlockBytes, kBlockAlign));
      QM_POISON(block, kBlockBytes);
      blocks_.push_back(block);
      sc.next = block;
      sc.end = block + kBlockBytes / slot * slot;
    }
    p = sc.next;
    sc.next += slot;
  }
  QM_UNPOISON(p, slot);
  ++inUse_;
  return p;
}

void ComponentPool::Free(void* p, std::size_t size) {
  if (!p) return;
  if (size > kLargest) {
    ::operator delete(p);
    return;
  }
  const std::size_t k = std::max<std::size_t>(1, ClassOf(size));
  std::lock_guard lock(mutex_);
  QM_POISON(p, k * kGranule);
  classes_[k].free.push_back(p);
  --inUse_;
}

std::size_t ComponentPool::InUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

}  // namespace qm
