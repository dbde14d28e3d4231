// One owner per block: a buffer made through the cache goes back to it when
// its owner is dropped (on whatever thread), moves and hand-overs keep one
// owner, chains of owned blocks keep their order and give every block back,
// and the memory lent is 64-byte aligned. Races run under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "pool/block_chain.h"
#include "pool/buffer.h"
#include "pool/buffer_cache.h"
#include "pool/owned_buffer.h"
#include "pool/pool_testing.h"

#include "support/heap_counter.h"
#include "pool_probe.h"
#include "test_support.h"

namespace {

typedef virelo::buffer<640> block;
typedef virelo::owned_buffer<block> owned;
typedef virelo::buffer_cache<block> cache_type;

static_assert(alignof(block) == 64 && sizeof(block) % 64 == 0,
              "a block spans whole cache lines of its own");
static_assert(sizeof(owned) == sizeof(void*), "an owner is one pointer");

bool line_aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

class owned_buffer_test : public ::testing::Test {
 protected:
  void TearDown() override {
    virelo::pool_testing::reset();
    cache.reset();  // gives everything back before the pool goes
    EXPECT_EQ(pool.lent(), 0u);
  }
  std::size_t in_use() { return pool.lent() - cache->cached(); }

  pool_probe<block> pool;
  std::unique_ptr<cache_type> cache{new cache_type(pool)};
};

TEST_F(owned_buffer_test, dropping_the_owner_gives_the_buffer_back_to_its_cache) {
  block* first;
  {
    owned b = cache->make();
    ASSERT_TRUE(b);
    first = b.get();
    EXPECT_EQ(b->home, cache.get());
    EXPECT_EQ(b->length, 0);
    b->data[0] = 1;
    b->length = 1;
    EXPECT_EQ(in_use(), 1u);
  }
  EXPECT_EQ(in_use(), 0u);
#if !defined(_WIN32)
  EXPECT_EQ(cache->cached(), 1u) << "kept by this thread's cache";
#endif

  // Moves leave one owner; reset and move-assignment give the old buffer
  // back at once.
  owned a = cache->make();
  EXPECT_EQ(a.get(), first) << "the thread's last buffer is lent again first";
  EXPECT_EQ(a->length, 0);
  owned moved(std::move(a));
  EXPECT_FALSE(a);
  owned other = cache->make();
  EXPECT_EQ(in_use(), 2u);
  moved = std::move(other);
  EXPECT_EQ(in_use(), 1u);
  moved = std::move(moved);
  EXPECT_EQ(in_use(), 1u) << "moving onto itself keeps the buffer";
  moved.reset();
  EXPECT_EQ(in_use(), 0u);

  // release() lets go without giving back; an owner made of the pointer
  // gives it back.
  block* raw = cache->make().release();
  EXPECT_EQ(in_use(), 1u);
  { owned again(raw); }
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(owned_buffer_test, every_buffer_lent_starts_a_cache_line) {
  std::vector<owned> held;
  for (int i = 0; i < 100; ++i) {
    held.push_back(cache->make());
    ASSERT_TRUE(line_aligned(held.back().get()));
    ASSERT_TRUE(reinterpret_cast<uintptr_t>(held.back()->data) % 32 == 0);
  }
  block* straight = pool.create();
  EXPECT_TRUE(line_aligned(straight));
  pool.destroy(straight);
}

TEST_F(owned_buffer_test, no_memory_anywhere_gives_an_empty_owner) {
  virelo::pool_testing::fail_next(virelo::pool_testing::allocation::node);
  owned none = cache->make();
  EXPECT_FALSE(none);
  EXPECT_EQ(pool.lent(), 0u);
}

TEST_F(owned_buffer_test, making_and_dropping_allocates_nothing_once_warm) {
  std::vector<owned> held;
  for (int i = 0; i < 100; ++i) held.push_back(cache->make());
  held.clear();
  heap_counter::scope heap;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 1 + round; ++i) held.push_back(cache->make());
    held.clear();
  }
  EXPECT_EQ(heap.allocated(), 0);
}

TEST_F(owned_buffer_test, a_chain_keeps_its_order_and_gives_every_block_back) {
  virelo::block_chain<block> chain;
  std::vector<block*> order;
  for (int i = 0; i < 5; ++i) {
    owned b = cache->make();
    b->length = static_cast<uint16_t>(i);
    order.push_back(b.get());
    chain.push_back(std::move(b));
  }
  chain.push_back(owned());  // nothing
  EXPECT_EQ(chain.size(), 5u);
  EXPECT_EQ(in_use(), 5u);

  owned front = chain.take_front();
  EXPECT_EQ(front.get(), order[0]);
  EXPECT_EQ(chain.front(), order[1]);
  virelo::block_chain<block> moved(std::move(chain));
  EXPECT_TRUE(chain.empty());
  EXPECT_EQ(moved.size(), 4u);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(moved.take_front().get(), order[i]);
  EXPECT_EQ(in_use(), 3u) << "the front one held here, two in the chain";

  moved.push_back(std::move(front));  // to the back again
  EXPECT_EQ(moved.size(), 3u);
  { virelo::block_chain<block> gone(std::move(moved)); }
  EXPECT_EQ(in_use(), 0u);
  EXPECT_EQ(chain.take_front().get(), nullptr);
}

// Owners made on writer threads and dropped on a releaser thread, as write
// paths and the board's event thread do with blocks: each buffer has one
// owner at a time (a second one would break the stamp), every buffer comes
// back, and the depot carries memory from the releaser back to the writers.
TEST(owned_buffer_concurrency_test, made_on_writers_dropped_on_a_releaser) {
  pool_probe<block> pool;
  std::atomic<int> broken(0);
  {
    cache_type cache(pool);
    constexpr int writers = 3;
    constexpr uint32_t blocks = 4000;
    constexpr uint32_t slots = 64;
    // One single-producer ring of raw pointers per writer: ownership passes
    // through release() and comes back with owned(T*).
    struct ring {
      std::atomic<uint32_t> head{0};
      std::atomic<uint32_t> tail{0};
      block* items[slots];
    };
    std::unique_ptr<ring[]> rings(new ring[writers]);
    std::atomic<int> writers_left(writers);
    start_gate gate(writers + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        gate.arrive_and_wait();
        ring& r = rings[w];
        for (uint32_t i = 0; i < blocks; ++i) {
          owned b = cache.make();
          if (!b) {
            ++broken;
            continue;
          }
          b->data[0] = static_cast<uint8_t>(w);
          b->data[1] = static_cast<uint8_t>(i);
          b->length = 2;
          const uint32_t head = r.head.load(std::memory_order_relaxed);
          while (head - r.tail.load(std::memory_order_acquire) == slots) std::this_thread::yield();
          r.items[head % slots] = b.release();
          r.head.store(head + 1, std::memory_order_release);
        }
        --writers_left;
      });
    }
    threads.emplace_back([&] {
      gate.arrive_and_wait();
      std::vector<uint32_t> next(writers, 0);
      for (;;) {
        bool any = false;
        for (int w = 0; w < writers; ++w) {
          ring& r = rings[w];
          const uint32_t tail = r.tail.load(std::memory_order_relaxed);
          if (tail == r.head.load(std::memory_order_acquire)) continue;
          owned b(r.items[tail % slots]);
          r.tail.store(tail + 1, std::memory_order_release);
          if (b->length != 2 || b->data[0] != w || b->data[1] != static_cast<uint8_t>(next[w]))
            ++broken;
          ++next[w];
          any = true;
        }
        if (!any) {
          if (writers_left.load() == 0) {
            bool drained = true;
            for (int w = 0; w < writers; ++w)
              drained = drained && rings[w].tail.load() == rings[w].head.load();
            if (drained) return;
          }
          std::this_thread::yield();
        }
      }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(cache.cached(), pool.lent()) << "nothing in use";
  }
  EXPECT_EQ(broken.load(), 0);
  EXPECT_TRUE(pool.busy().empty());
  EXPECT_TRUE(pool.unlocked());
}

}  // namespace
