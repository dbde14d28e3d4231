// The per-thread buffer cache in front of a pool: where memory comes from
// and goes to, what lent() and cached() say about it, the depot's bound,
// threads that end with full magazines, and races under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pool/buffer.h"
#include "pool/buffer_cache.h"
#include "pool/pool_testing.h"

#include "support/heap_counter.h"

#include "pool_probe.h"
#include "test_support.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it
using virelo::magazine;
using virelo::magazine_depot;
typedef virelo::buffer_cache<audio_buffer> cache_type;

#if !defined(_WIN32)

class buffer_cache_test : public ::testing::Test {
 protected:
  void TearDown() override {
    virelo::pool_testing::reset();
    cache.reset();  // gives everything back before the pool goes
    EXPECT_EQ(pool.lent(), 0u);
  }
  std::size_t in_use() { return pool.lent() - cache->cached(); }

  pool_probe<audio_buffer> pool;
  std::unique_ptr<cache_type> cache{new cache_type(pool)};
};

TEST_F(buffer_cache_test, memory_comes_back_to_the_thread_last_in_first_out) {
  audio_buffer* a = cache->create();
  audio_buffer* b = cache->create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.lent(), 2u);
  EXPECT_EQ(cache->cached(), 0u);
  cache->destroy(a);
  cache->destroy(b);
  EXPECT_EQ(pool.lent(), 2u) << "still lent by the pool, to the cache";
  EXPECT_EQ(cache->cached(), 2u);
  EXPECT_EQ(in_use(), 0u);
  EXPECT_TRUE(pool.idle().empty());

  audio_buffer* again = cache->create();
  EXPECT_EQ(again, b);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(cache->create(), a);
  EXPECT_EQ(in_use(), 2u);
  cache->destroy(a);
  cache->destroy(b);

  cache->flush_this_thread();
  EXPECT_EQ(pool.lent(), 0u);
  EXPECT_EQ(cache->cached(), 0u);
  EXPECT_EQ(pool.idle(), (std::vector<void*>{b, a})) << "the pool's own order";
}

TEST_F(buffer_cache_test, an_empty_cache_takes_idle_memory_from_the_pool_in_one_batch) {
  // More idle than one magazine holds, so that some stay in the pool.
  const std::size_t idle = magazine::capacity + 8;
  std::vector<audio_buffer*> made;
  for (std::size_t i = 0; i < idle; ++i) made.push_back(pool.create());
  for (audio_buffer* b : made) pool.destroy(b);  // the last made freed first

  audio_buffer* first = cache->create();
  EXPECT_EQ(first, made.back()) << "the most recently freed";
  EXPECT_EQ(pool.lent(), magazine::capacity);
  EXPECT_EQ(cache->cached(), magazine::capacity - 1);
  EXPECT_EQ(pool.idle().size(), idle - magazine::capacity);
  cache->destroy(first);
}

TEST_F(buffer_cache_test, with_nothing_idle_anywhere_fresh_memory_or_null) {
  audio_buffer* fresh = cache->create();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(pool.lent(), 1u);
  virelo::pool_testing::fail_next(virelo::pool_testing::allocation::node);
  EXPECT_EQ(cache->create(), nullptr);
  EXPECT_EQ(pool.lent(), 1u);

  cache->destroy(fresh);
  virelo::pool_testing::fail_next(virelo::pool_testing::allocation::node);
  EXPECT_EQ(cache->create(), fresh) << "the cache's own memory first";
  virelo::pool_testing::reset();
  cache->destroy(fresh);
}

TEST_F(buffer_cache_test, the_depot_is_bounded_and_the_rest_goes_back_to_the_pool) {
  // Two magazines on the thread, then the depot's bound of full ones, then
  // the pool.
  const std::size_t thread_holds = 2 * magazine::capacity;
  const std::size_t depot_holds = magazine_depot::bound * magazine::capacity;
  const std::size_t total = thread_holds + depot_holds + 3 * magazine::capacity;
  std::vector<audio_buffer*> made;
  for (std::size_t i = 0; i < total; ++i) made.push_back(pool.create());
  for (audio_buffer* b : made) cache->destroy(b);

  EXPECT_LE(cache->cached(), thread_holds + depot_holds);
  EXPECT_GE(cache->cached(), depot_holds);
  EXPECT_EQ(pool.idle().size(), total - cache->cached());
  EXPECT_EQ(in_use(), 0u);
  // Nothing was lost or doubled on the way.
  std::set<void*> seen;
  for (std::size_t i = 0; i < total; ++i) {
    audio_buffer* b = cache->create();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(seen.insert(b).second) << "lent twice";
  }
  EXPECT_EQ(pool.lent(), total);
  EXPECT_EQ(in_use(), total);
  for (void* b : seen) cache->destroy(static_cast<audio_buffer*>(b));
}

TEST_F(buffer_cache_test, reserved_magazines_spare_the_releases_an_allocation) {
  std::vector<audio_buffer*> made;
  for (std::size_t i = 0; i < 4 * magazine::capacity; ++i) made.push_back(pool.create());
  cache->destroy(cache->create());  // this thread's own two magazines are made
  cache->reserve_magazines(4);
  heap_counter::scope heap;
  for (audio_buffer* b : made) cache->destroy(b);  // two full ones go to the depot
  EXPECT_EQ(heap.allocated(), 0);
  EXPECT_EQ(in_use(), 0u);
}

TEST_F(buffer_cache_test, a_thread_that_ends_gives_its_magazines_back) {
  std::vector<audio_buffer*> made;
  for (std::size_t i = 0; i < 2 * magazine::capacity; ++i) made.push_back(pool.create());
  std::thread([&] {
    for (audio_buffer* b : made) cache->destroy(b);  // both magazines full
    EXPECT_EQ(cache->cached(), made.size());
  }).join();
  EXPECT_EQ(cache->cached(), 0u);
  EXPECT_EQ(pool.lent(), 0u);
  EXPECT_EQ(pool.idle().size(), made.size());
  EXPECT_EQ(pool.idle().front(), made.back()) << "the thread's last one is lent first";
}

TEST_F(buffer_cache_test, a_thread_holding_another_caches_memory_goes_to_the_pool) {
  pool_probe<audio_buffer> other_pool;
  {
    cache_type other(other_pool);
    audio_buffer* mine = cache->create();
    cache->destroy(mine);  // this thread's magazines now hold the first cache's memory
    audio_buffer* theirs = other.create();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(other_pool.lent(), 1u);
    other.destroy(theirs);
    EXPECT_EQ(other_pool.lent(), 0u) << "straight back to its own pool";
    EXPECT_EQ(other.cached(), 0u);
    EXPECT_EQ(cache->cached(), 1u);
  }
  EXPECT_EQ(other_pool.lent(), 0u);
}

// Writers create and hand buffers to releasers, which destroy them: memory
// flows from the writers' magazines through the depot to the releasers' and
// back, with refills and spills on both sides. Threads come and go in waves,
// most ending with memory in their magazines. A buffer lent to two owners at
// once shows up as a broken stamp.
TEST(buffer_cache_concurrency_test, writers_releasers_and_ending_threads) {
  pool_probe<audio_buffer> pool;
  std::atomic<int> broken(0);
  {
    cache_type cache(pool);
    constexpr int waves = 4;
    constexpr int writers = 3;
    constexpr int releasers = 2;
    constexpr uint32_t blocks = 3000;
    for (int wave = 0; wave < waves; ++wave) {
      std::mutex queue_mutex;
      std::deque<audio_buffer*> queue;
      std::atomic<int> writers_left(writers);
      start_gate gate(writers + releasers);
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
          gate.arrive_and_wait();
          std::vector<audio_buffer*> kept;  // some die with the thread's cache
          for (uint32_t block = 0; block < blocks; ++block) {
            audio_buffer* b = cache.create();
            if (b == nullptr) {
              ++broken;
              continue;
            }
            b->data[0] = static_cast<uint8_t>(w);
            b->data[1] = static_cast<uint8_t>(block);
            b->length = 2;
            if (block % 5 == 0) {
              kept.push_back(b);
            } else {
              std::lock_guard<std::mutex> lock(queue_mutex);
              queue.push_back(b);
            }
            if (kept.size() == 40) {
              for (audio_buffer* k : kept) cache.destroy(k);
              kept.clear();
            }
          }
          for (audio_buffer* k : kept) cache.destroy(k);
          --writers_left;
        });
      }
      for (int r = 0; r < releasers; ++r) {
        threads.emplace_back([&] {
          gate.arrive_and_wait();
          for (;;) {
            audio_buffer* b = nullptr;
            {
              std::lock_guard<std::mutex> lock(queue_mutex);
              if (!queue.empty()) {
                b = queue.front();
                queue.pop_front();
              } else if (writers_left.load() == 0) {
                return;
              }
            }
            if (b == nullptr) {
              std::this_thread::yield();
              continue;
            }
            if (b->length != 2) ++broken;
            b->length = 0;  // a second owner would see this change under it
            cache.destroy(b);
          }
        });
      }
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(cache.cached(), pool.lent()) << "nothing in use after wave " << wave;
    }
    // This thread made nothing, so the depot holds all that is cached.
    EXPECT_LE(cache.cached(), magazine_depot::bound * magazine::capacity);
  }
  EXPECT_EQ(broken.load(), 0);
  EXPECT_TRUE(pool.busy().empty());
  std::vector<void*> idle = pool.idle();
  std::sort(idle.begin(), idle.end());
  EXPECT_EQ(std::adjacent_find(idle.begin(), idle.end()), idle.end()) << "memory idle twice";
  EXPECT_TRUE(pool.unlocked());
}

#else

// Windows keeps no per-thread magazines: the cache is the pool.
TEST(buffer_cache_test, on_windows_everything_goes_straight_to_the_pool) {
  pool_probe<audio_buffer> pool;
  cache_type cache(pool);
  audio_buffer* a = cache.create();
  ASSERT_NE(a, nullptr);
  cache.destroy(a);
  EXPECT_EQ(pool.lent(), 0u);
  EXPECT_EQ(cache.cached(), 0u);
  EXPECT_EQ(pool.idle(), std::vector<void*>{a});
}

#endif

}  // namespace
