// The shared reference: when the buffer goes back, what happens when its
// bookkeeping cannot be allocated, and that the write path allocates
// nothing once it has warmed up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "pool/magazine_depot.h"
#include "pool/pool_factory.h"
#include "pool/pool_testing.h"
#include "pool/shared_buffer.h"

#include "support/heap_counter.h"
#include "pool_probe.h"
#include "test_support.h"

namespace {

using virelo::audio_buffer;
using virelo::shared_buffer;
namespace pool_testing = virelo::pool_testing;

class pool_shared_buffer_test : public ::testing::Test {
 protected:
  void TearDown() override { pool_testing::reset(); }
  pool_probe<audio_buffer> pool;
};

TEST_F(pool_shared_buffer_test, the_last_copy_gives_the_buffer_back) {
  audio_buffer* b = pool.create();
  b->length = 7;
  escape(b);
  const volatile uint16_t* length = &b->length;

  shared_buffer first = virelo::make_shared_buffer(&pool, b);
  shared_buffer second = first;
  first.reset();
  EXPECT_EQ(pool.busy(), std::vector<void*>{b});
  EXPECT_EQ(second->length, 7);

  second.reset();
  EXPECT_TRUE(pool.busy().empty());
  EXPECT_EQ(pool.idle(), std::vector<void*>{b});
  EXPECT_EQ(length_after_end(length), 0);
}

TEST_F(pool_shared_buffer_test, no_memory_for_the_bookkeeping_gives_the_buffer_back_at_once) {
  audio_buffer* keep = pool.create();
  audio_buffer* b = pool.create();
  b->length = 5;
  escape(b);
  const volatile uint16_t* length = &b->length;

  heap_counter::scope heap;
  pool_testing::fail_next(pool_testing::allocation::control_block);
  EXPECT_THROW(virelo::make_shared_buffer(&pool, b), std::bad_alloc);
  EXPECT_EQ(pool.busy(), std::vector<void*>{keep});
  EXPECT_EQ(pool.idle(), std::vector<void*>{b});
  EXPECT_EQ(length_after_end(length), 0);
  EXPECT_EQ(heap.balance(), 0);
  EXPECT_TRUE(pool.unlocked());
}

// The channel's write path, as it runs on every write_audio, for a round of
// `in_flight` blocks that are all held at once and then dropped.
void write_round(std::size_t in_flight, std::vector<shared_buffer>& held) {
  for (std::size_t i = 0; i < in_flight; ++i) {
    virelo::pool_factory* f = virelo::pool_factory::instance();
    virelo::pool<audio_buffer>* p = f->get_pool();
    ASSERT_NE(p, nullptr);
    audio_buffer* b = p->create();
    ASSERT_NE(b, nullptr);
    shared_buffer ref = virelo::make_shared_buffer(p, b);
    ref->data[0] = static_cast<uint8_t>(i);
    ref->length = 1;
    held.push_back(ref);  // a second share, as the send queue holds it
  }
  held.clear();
}

TEST(pool_steady_state_test, writing_and_dropping_allocates_nothing) {
  std::vector<shared_buffer> held;
  held.reserve(16);
  write_round(16, held);  // warm-up: nodes, index, chunks for 16 in flight

  heap_counter::scope heap;
  for (int round = 0; round < 200; ++round) write_round(1 + round % 16, held);
  EXPECT_EQ(heap.allocated(), 0);
}

TEST(pool_steady_state_test, made_on_one_thread_dropped_on_another_allocates_nothing) {
  // A writer fills a batch of references and a releaser drops them, as the
  // application threads and the board's event thread do with audio blocks.
  constexpr std::size_t per_round = 24;
  constexpr int warm_rounds = 50;
  constexpr int rounds = 400;
  virelo::pool<audio_buffer>* p = virelo::pool_factory::instance()->get_pool();
  std::vector<shared_buffer> slots(per_round);
  std::mutex m;
  std::condition_variable turn;
  bool filled = false;
  long counted = 0;

  std::thread releaser([&] {
    for (int round = 0; round < warm_rounds + rounds; ++round) {
      std::unique_lock<std::mutex> lock(m);
      turn.wait(lock, [&] { return filled; });
      for (shared_buffer& s : slots) s.reset();
      filled = false;
      turn.notify_all();
    }
  });
  heap_counter::scope heap;
  for (int round = 0; round < warm_rounds + rounds; ++round) {
    if (round == warm_rounds) heap = heap_counter::scope();
    std::unique_lock<std::mutex> lock(m);
    turn.wait(lock, [&] { return !filled; });
    for (shared_buffer& s : slots) s = virelo::make_shared_buffer(p, p->create());
    filled = true;
    turn.notify_all();
  }
  {
    std::unique_lock<std::mutex> lock(m);
    turn.wait(lock, [&] { return !filled; });
    counted = heap.allocated();
  }
  releaser.join();
  EXPECT_EQ(counted, 0);
}

TEST(pool_steady_state_test, more_references_in_flight_than_the_depot_keeps_allocate_nothing_again) {
  // Made on this thread, dropped all at once on another: more chunks of
  // bookkeeping come back than the depot keeps. The second round must find
  // every one of them again.
  const std::size_t in_flight = 2 * virelo::magazine_depot::bound * virelo::magazine::capacity;
  virelo::pool<audio_buffer>* p = virelo::pool_factory::instance()->get_pool();
  std::vector<shared_buffer> held;
  held.reserve(in_flight);
  long second_round = -1;
  for (int round = 0; round < 2; ++round) {
    heap_counter::scope heap;
    for (std::size_t i = 0; i < in_flight; ++i)
      held.push_back(virelo::make_shared_buffer(p, p->create()));
    if (round == 1) second_round = heap.allocated();
    std::thread([&held] { held.clear(); }).join();
  }
  EXPECT_EQ(second_round, 0);
}

// Not on Windows: with mingw-w64's emulated TLS a thread_local's destructor
// runs after the thread's TLS storage has been freed, so the holder below
// would be read from freed memory (and the module keeps no per-thread cache
// there to outlive).
#if !defined(_WIN32)
// Drops its reference when its thread ends.
struct held_until_thread_exit {
  shared_buffer ref;
};

TEST_F(pool_shared_buffer_test, dropped_while_its_thread_ends_still_goes_back) {
  std::thread worker([this] {
    // Made before the thread's first reference, so destroyed after the
    // thread's cache of control blocks is gone.
    thread_local held_until_thread_exit holder;
    holder.ref = virelo::make_shared_buffer(&pool, pool.create());
    shared_buffer spare = virelo::make_shared_buffer(&pool, pool.create());
  });
  worker.join();
  EXPECT_TRUE(pool.busy().empty());
  EXPECT_EQ(pool.idle().size(), 2u);
}
#endif

}  // namespace
