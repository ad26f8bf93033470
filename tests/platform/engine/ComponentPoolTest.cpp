/*
 * Tests the slot allocator behind components, first by itself and then through World. The direct
 * tests look at addresses for layout and reuse, and fill slots with marker bytes so that any
 * overlap shows up as a changed byte. Callers must pass Free the same size they gave Allocate, and
 * InUse must return to its earlier value once everything is released. The AddressSanitizer test is
 * built only when QM_TEST_ASAN is defined.
 */
#include "platform/engine/ComponentPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/engine/World.h"
#include "tests/common/AddressSanitizer.h"

#ifdef QM_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qm {
namespace {

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(ComponentPool, SlotsMadeOneAfterAnotherLieSideBySide) {
  ComponentPool pool;
  // A size that is a multiple of 16 may belong to a 16-aligned type.
  for (std::size_t size : {8u, 36u, 40u, 48u, 100u, 1024u}) {
    SCOPED_TRACE(size);
    // Sizes round up to a multiple of 8, so 36 takes 40 bytes and 100 takes 104. Only slots that
    // are multiples of 16, such as 48, are expected to be 16-aligned; 40 gets 8.
    const std::size_t slot = (size + 7) / 8 * 8;
    const std::size_t align = slot % 16 == 0 ? 16 : 8;
    void* prev = pool.Allocate(size);
    EXPECT_EQ(Addr(prev) % align, 0u);
    for (int i = 0; i < 30; ++i) {
      void* p = pool.Allocate(size);
      EXPECT_EQ(Addr(p), Addr(prev) + slot);
      EXPECT_EQ(Addr(p) % align, 0u);
      prev = p;
    }
  }
}

TEST(ComponentPool, SlotsOfAnySizeNeverOverlap) {
  ComponentPool pool;
  struct Held {
    unsigned char* p;
    std::size_t size;
    unsigned char mark;
  };
  std::vector<Held> held;
  // Sizes across many classes, over a block's worth each, and some from the heap.
  for (int i = 0; i < 3000; ++i) {
    // 37 and 1500 share no factor, so the sizes jump about and cover every value from 1 to 1500
    // within 1500 rounds.
    std::size_t size = 1 + (i * 37) % 1500;
    auto* p = static_cast<unsigned char*>(pool.Allocate(size));
    auto mark = static_cast<unsigned char>(i);
    std::memset(p, mark, size);
    held.push_back({p, size, mark});
    if (i % 3 == 0) {  // free some on the way so slots are reused
      // Taken from the middle, so that frees happen neither in allocation order nor in its
      // reverse.
      Held h = held[held.size() / 2];
      held.erase(held.begin() + static_cast<long>(held.size() / 2));
      pool.Free(h.p, h.size);
    }
  }
  for (const Held& h : held)
    for (std::size_t b = 0; b < h.size; ++b) ASSERT_EQ(h.p[b], h.mark);
  for (const Held& h : held) pool.Free(h.p, h.size);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(ComponentPool, FreedSlotsAreHandedOutAgain) {
  ComponentPool pool;
  std::set<void*> seen;
  for (int i = 0; i < 20000; ++i) {
    void* p = pool.Allocate(64);
    seen.insert(p);
    pool.Free(p, 64);
  }
  // Under the sanitizer a slot waits behind a quarantine first; either way
  // the pool does not grow with the number of cycles.
  EXPECT_LE(seen.size(), 2000u);
  EXPECT_EQ(pool.InUse(), 0u);
}

TEST(ComponentPool, TwoThreadsNeverGetTheSameSlot) {
  ComponentPool pool;
  // Each thread fills its slots with its own byte and checks them before freeing, so a slot given
  // to both would show the other's mark. Half of the 4000 slots are freed along the way, mixing
  // frees with allocations.
  auto churn = [&pool](unsigned char mark) {
    std::vector<unsigned char*> mine;
    for (int i = 0; i < 4000; ++i) {
      auto* p = static_cast<unsigned char*>(pool.Allocate(48));
      std::memset(p, mark, 48);
      mine.push_back(p);
      if (i % 2) {
        unsigned char* q = mine[mine.size() / 2];
        mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
        for (int b = 0; b < 48; ++b) ASSERT_EQ(q[b], mark);
        pool.Free(q, 48);
      }
    }
    for (unsigned char* p : mine) pool.Free(p, 48);
  };
  std::thread t1(churn, 0x11), t2(churn, 0x22);
  t1.join();
  t2.join();
  EXPECT_EQ(pool.InUse(), 0u);
}

#ifdef QM_TEST_ASAN
TEST(ComponentPool, AFreedSlotStaysPoisonedUnderTheSanitizer) {
  ComponentPool pool;
  void* p = pool.Allocate(48);
  EXPECT_FALSE(__asan_address_is_poisoned(p));
  pool.Free(p, 48);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  // Offset 47 is the last byte of the slot, so the poisoning must reach its end.
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(p) + 47));
  void* q = pool.Allocate(48);  // a fresh slot, not the one just freed
  EXPECT_NE(q, p);
  EXPECT_TRUE(__asan_address_is_poisoned(p));
  pool.Free(q, 48);
}
#endif

struct Small : Component {
  int n = 0;
  void Update() override { ++n; }
};
struct alignas(64) Aligned : Component {
  float lanes[16] = {};
};
struct Big : Component {
  char bytes[4000] = {};
};

TEST(ComponentPool, ComponentsComeFromTheSharedPoolAndGoBackWhenRemoved) {
  ComponentPool& shared = ComponentPool::Shared();
  // The shared pool serves the whole process and may already hold components, so counts are
  // compared with this starting value, not with zero.
  const std::size_t before = shared.InUse();
  World w;
  std::vector<Small*> made;
  for (int i = 0; i < 20; ++i) made.push_back(w.CreateObject("o")->AddComponent<Small>());
  EXPECT_EQ(shared.InUse(), before + 20);
  auto* aligned = w.CreateObject("a")->AddComponent<Aligned>();
  auto* big = w.CreateObject("b")->AddComponent<Big>();
  EXPECT_EQ(Addr(aligned) % 64, 0u);
  big->bytes[3999] = 1;
  w.Step(0.01f);
  EXPECT_EQ(made[19]->n, 1);
  for (Small* s : made) w.Destroy(&s->gameObject());
  w.Step(0.01f);
  // Aligned and Big are still alive here, yet the count is back at its start: the 64-byte
  // alignment and the 4000-byte array put them outside the pool's slots.
  EXPECT_EQ(shared.InUse(), before);
}

}  // namespace
}  // namespace qm
