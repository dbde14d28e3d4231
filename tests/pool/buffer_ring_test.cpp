// The ring of spare memory an owner keeps in front of a buffer cache: what
// it keeps and refuses, the order it gives memory back in, what cached()
// says of it, its teardown, and one producer against one consumer under the
// sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "pool/buffer.h"
#include "pool/buffer_ring.h"

#include "pool_probe.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it
typedef virelo::buffer_cache<audio_buffer> cache_type;
typedef virelo::buffer_ring<audio_buffer> ring_type;
typedef virelo::owned_buffer<audio_buffer> owned;

class buffer_ring_test : public ::testing::Test {
 protected:
  void TearDown() override {
    ring.reset();
    EXPECT_EQ(in_use(), 0u) << "every piece back";
    cache.reset();
    EXPECT_EQ(pool.lent(), 0u);
  }
  std::size_t in_use() { return pool.lent() - cache->cached(); }
  // n blocks made by the cache, each with its first byte set to its number.
  std::vector<owned> blocks(std::size_t n) {
    std::vector<owned> made;
    for (std::size_t i = 0; i < n; ++i) {
      made.push_back(cache->make());
      made.back()->data[0] = static_cast<uint8_t>(i);
      made.back()->length = 1;
    }
    return made;
  }

  pool_probe<audio_buffer> pool;
  std::unique_ptr<cache_type> cache{new cache_type(pool)};
  std::unique_ptr<ring_type> ring{new ring_type(cache.get())};
};

TEST_F(buffer_ring_test, keeps_up_to_its_capacity_and_gives_memory_back_oldest_first) {
  std::vector<owned> made = blocks(ring_type::capacity + 1);
  std::vector<const void*> memory;
  for (owned& b : made) memory.push_back(b.get());

  for (std::size_t i = 0; i < ring_type::capacity; ++i) {
    EXPECT_TRUE(ring->keep(std::move(made[i]))) << i;
    EXPECT_FALSE(made[i]) << "the ring has it now";
  }
  EXPECT_FALSE(ring->keep(std::move(made.back()))) << "full";
  EXPECT_TRUE(made.back()) << "a refused block stays with its owner";
  made.back().reset();

  EXPECT_EQ(ring->held(), ring_type::capacity);
  EXPECT_EQ(in_use(), 0u) << "what the ring holds counts as idle";

  for (std::size_t i = 0; i < ring_type::capacity; ++i) {
    owned b = ring->make();
    ASSERT_TRUE(b);
    EXPECT_EQ(b.get(), memory[i]) << "the same memory, in the order it was kept";
    EXPECT_EQ(b->length, 0u) << "a new buffer";
    EXPECT_EQ(b->home, cache.get()) << "given back to the cache when dropped";
    EXPECT_EQ(in_use(), 1u);
  }
  EXPECT_FALSE(ring->make()) << "empty";
}

TEST_F(buffer_ring_test, refuses_what_it_cannot_give_back_to_its_own_cache) {
  pool_probe<audio_buffer> other_pool;
  {
    cache_type other(other_pool);
    owned foreign = other.make();
    EXPECT_FALSE(ring->keep(std::move(foreign)));
    EXPECT_TRUE(foreign);
    owned none;
    EXPECT_FALSE(ring->keep(std::move(none)));
    foreign.reset();
  }
  EXPECT_EQ(ring->held(), 0u);

  ring_type without(nullptr);
  owned b = cache->make();
  EXPECT_FALSE(without.keep(std::move(b)));
  EXPECT_FALSE(without.make());
}

TEST_F(buffer_ring_test, wraps_round_many_times) {
  // Keep and make in a pattern that moves both counts far past the slots.
  for (uint32_t round = 0; round < 100; ++round) {
    std::vector<owned> made = blocks(1 + round % ring_type::capacity);
    for (owned& b : made) ASSERT_TRUE(ring->keep(std::move(b)));
    for (std::size_t i = 0; i < made.size(); ++i) ASSERT_TRUE(ring->make());
    ASSERT_EQ(ring->held(), 0u);
  }
}

TEST_F(buffer_ring_test, its_teardown_gives_what_it_holds_back_to_the_cache) {
  std::vector<owned> made = blocks(ring_type::capacity);
  for (owned& b : made) ASSERT_TRUE(ring->keep(std::move(b)));
  EXPECT_EQ(cache->cached(), ring_type::capacity);
  ring.reset();
  EXPECT_EQ(in_use(), 0u) << "nothing lost, nothing counted twice";
#if !defined(_WIN32)
  EXPECT_EQ(cache->cached(), ring_type::capacity) << "moved to this thread's magazines";
  EXPECT_EQ(pool.lent(), ring_type::capacity) << "still lent, to the magazines";
#else
  EXPECT_EQ(pool.lent(), 0u) << "straight back to the pool: no magazines here";
#endif
}

TEST_F(buffer_ring_test, one_producer_against_one_consumer) {
  // The producer stamps each block with its sequence number before it keeps
  // it; the consumer must get fresh buffers in memory nobody else holds.
  // With the slots published or given back in the wrong order, a sanitizer
  // or the checks below see it.
  constexpr uint32_t rounds = 20000;
  std::atomic<bool> done{false};
  std::atomic<uint32_t> taken{0};
  std::thread producer([&] {
    for (uint32_t i = 0; i < rounds; ++i) {
      owned b = cache->make();
      ASSERT_TRUE(b);
      b->data[0] = static_cast<uint8_t>(i);
      b->length = 1;
      (void)ring->keep(std::move(b));  // dropped here when full
    }
    done = true;
  });
  std::thread consumer([&] {
    std::vector<owned> held;
    while (!done || ring->held() != 0) {
      owned b = ring->make();
      if (!b) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(b->length, 0u);
      ASSERT_EQ(b->home, cache.get());
      b->data[1] = 0xEE;  // the consumer's own write into the memory
      held.push_back(std::move(b));
      if (held.size() == 3) held.clear();
      ++taken;
    }
  });
  producer.join();
  consumer.join();
  EXPECT_GT(taken.load(), 0u);
  EXPECT_EQ(ring->held(), 0u);
}

}  // namespace
