// Races on one pool and on first use of the registry, meant to run under
// ThreadSanitizer as well as in the plain build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pool/pool_factory.h"
#include "pool/pool_factory_slot.h"
#include "pool/buffer.h"

#include "pool_probe.h"
#include "test_support.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it

// Fills a buffer with a pattern that names its writer and block, so that a
// buffer lent to two owners at once shows up as a broken pattern.
void stamp(audio_buffer& b, uint32_t writer, uint32_t block) {
  const uint32_t words[2] = {writer, block};
  for (std::size_t at = 0; at + sizeof words <= sizeof b.data; at += sizeof words) {
    std::memcpy(b.data + at, words, sizeof words);
  }
  b.length = static_cast<uint16_t>(sizeof b.data);
}

bool stamped(const audio_buffer& b, uint32_t writer, uint32_t block) {
  if (b.length != sizeof b.data) return false;
  const uint32_t words[2] = {writer, block};
  for (std::size_t at = 0; at + sizeof words <= sizeof b.data; at += sizeof words) {
    if (std::memcmp(b.data + at, words, sizeof words) != 0) return false;
  }
  return true;
}

// The one owner of a buffer of the pool, which gives it back when dropped.
struct give_back {
  pool_probe<audio_buffer>* pool;
  void operator()(audio_buffer* b) const { pool->destroy(b); }
};
typedef std::unique_ptr<audio_buffer, give_back> owned;

struct handed_over {
  owned ref;
  uint32_t writer;
  uint32_t block;
};

TEST(pool_concurrency_test, writers_and_releasers_share_one_pool) {
  constexpr int writers = 4;
  constexpr int releasers = 2;
  constexpr uint32_t blocks = 5000;
  pool_probe<audio_buffer> pool;
  std::mutex queue_mutex;
  std::deque<handed_over> queue;
  std::atomic<int> writers_left(writers);
  std::atomic<int> broken(0);
  start_gate gate(writers + releasers);

  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      gate.arrive_and_wait();
      for (uint32_t block = 0; block < blocks; ++block) {
        audio_buffer* b = pool.create();
        if (b == nullptr) {
          ++broken;
          continue;
        }
        owned ref(b, give_back{&pool});
        stamp(*ref, static_cast<uint32_t>(w), block);
        if (block % 3 == 0) {
          // Dropped here, by the writer, like a refused write.
          if (!stamped(*ref, static_cast<uint32_t>(w), block)) ++broken;
          continue;
        }
        // Handed over, like a queued block that the event thread drops.
        {
          std::lock_guard<std::mutex> lock(queue_mutex);
          queue.push_back(handed_over{std::move(ref), static_cast<uint32_t>(w), block});
        }
        std::this_thread::yield();
      }
      --writers_left;
    });
  }
  for (int r = 0; r < releasers; ++r) {
    threads.emplace_back([&] {
      gate.arrive_and_wait();
      for (;;) {
        handed_over item;
        {
          std::lock_guard<std::mutex> lock(queue_mutex);
          if (!queue.empty()) {
            item = std::move(queue.front());
            queue.pop_front();
          } else if (writers_left.load() == 0) {
            return;
          }
        }
        if (!item.ref) {
          std::this_thread::yield();
          continue;
        }
        if (!stamped(*item.ref, item.writer, item.block)) ++broken;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(broken.load(), 0) << "no buffer, or a buffer lent to two owners at once";
  EXPECT_TRUE(pool.busy().empty());
  std::vector<void*> idle = pool.idle();
  std::sort(idle.begin(), idle.end());
  EXPECT_EQ(std::adjacent_find(idle.begin(), idle.end()), idle.end()) << "memory idle twice";
  EXPECT_TRUE(pool.unlocked());
}

TEST(pool_concurrency_test, two_allocs_and_one_idle_node_both_succeed) {
  for (int round = 0; round < 300; ++round) {
    pool_probe<audio_buffer> pool;
    void* idle = pool.alloc();
    pool.free(idle);

    void* got[2] = {nullptr, nullptr};
    start_gate gate(2);
    std::thread first([&] {
      gate.arrive_and_wait();
      got[0] = pool.alloc();
    });
    std::thread second([&] {
      gate.arrive_and_wait();
      got[1] = pool.alloc();
    });
    first.join();
    second.join();

    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    ASSERT_NE(got[0], got[1]);
    ASSERT_TRUE(got[0] == idle || got[1] == idle) << "round " << round;
    ASSERT_TRUE(pool.idle().empty());
    ASSERT_EQ(pool.busy().size(), 2u);
    // alloc constructs nothing: give the raw memory back before the pool's
    // destruction would run element destructors on it.
    pool.free(got[0]);
    pool.free(got[1]);
  }
}

template <typename Result, typename Call>
std::vector<Result> at_once(int threads, Call call) {
  std::vector<Result> results(static_cast<std::size_t>(threads));
  start_gate gate(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      gate.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = call();
    });
  }
  for (std::thread& t : running) t.join();
  return results;
}

TEST(pool_concurrency_test, first_calls_agree_on_one_registry) {
  for (int round = 0; round < 50; ++round) {
    virelo::pool_factory_slot slot;
    std::vector<virelo::pool_factory*> got =
        at_once<virelo::pool_factory*>(8, [&slot] { return slot.get(); });
    ASSERT_NE(got[0], nullptr);
    for (virelo::pool_factory* f : got) ASSERT_EQ(f, got[0]);
    delete got[0];
  }
}

TEST(pool_concurrency_test, first_get_pool_calls_agree_on_one_pool) {
  for (int round = 0; round < 50; ++round) {
    registry_probe registry;
    std::vector<virelo::pool<audio_buffer>*> got =
        at_once<virelo::pool<audio_buffer>*>(8, [&registry] { return registry.get_pool<audio_buffer>(); });
    ASSERT_NE(got[0], nullptr);
    for (virelo::pool<audio_buffer>* p : got) ASSERT_EQ(p, got[0]);
    ASSERT_EQ(registry.pools.size(), 1u);
  }
}

TEST(pool_concurrency_test, first_use_of_the_process_registry_agrees_on_one_pool) {
  // Run alone (as CTest runs each case), this is the process's first use.
  std::vector<virelo::pool<audio_buffer>*> got = at_once<virelo::pool<audio_buffer>*>(
      8, [] { return virelo::pool_factory::instance()->get_pool<audio_buffer>(); });
  ASSERT_NE(got[0], nullptr);
  for (virelo::pool<audio_buffer>* p : got) ASSERT_EQ(p, got[0]);
}

}  // namespace
