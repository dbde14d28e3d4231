// The channel's send queue: blocks leave in the order of their pushes, a
// push caught between its exchange and its link is waited for by every kind
// of consumer, and drains racing pushes and takes take every block exactly
// once. The races run under ThreadSanitizer, the lifetimes under
// AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "pool/buffer_cache.h"
#include "pool/pool.h"
#include "telephonic/send_queue.h"

#include "support/heap_counter.h"

namespace {

typedef virelo::buffer<16> block;
typedef virelo::owned_buffer<block> owned;

// Where a test parks a thread (a push between its exchange and its link
// store, or a consumer that has just emptied the queue), and sees a consumer
// wait for a half-done push.
struct park_hooks {
  enum point { nowhere, after_exchange_point, emptied_point };
  static thread_local point park_here;  // the calling thread's next stop there parks
  static std::atomic<bool> parked;
  static std::atomic<bool> go_on;
  static std::atomic<uint64_t> waits;

  static void reset() {
    parked = false;
    go_on = false;
    waits = 0;
  }
  static void stop(point p) noexcept {
    if (park_here != p) return;
    park_here = nowhere;
    parked = true;
    while (!go_on.load()) std::this_thread::yield();
  }
  static void after_exchange() noexcept { stop(after_exchange_point); }
  static void emptied() noexcept { stop(emptied_point); }
  static void waiting() noexcept { waits.fetch_add(1); }
};
thread_local park_hooks::point park_hooks::park_here = park_hooks::nowhere;
std::atomic<bool> park_hooks::parked{false};
std::atomic<bool> park_hooks::go_on{false};
std::atomic<uint64_t> park_hooks::waits{0};

typedef virelo::telephonic::send_queue<block> queue_type;
typedef virelo::telephonic::send_queue<block, park_hooks> parking_queue;

// Which producer wrote a block, and its number among that producer's.
struct stamp {
  uint32_t producer;
  uint32_t seq;
};

class send_queue_test : public ::testing::Test {
 protected:
  void TearDown() override {
    cache.reset();  // gives everything back before the pool goes
    EXPECT_EQ(pool.lent(), 0u) << "a block was lost, or given back twice";
  }
  std::size_t in_use() { return pool.lent() - cache->cached(); }

  owned make(uint32_t producer, uint32_t seq) {
    owned b = cache->make();
    EXPECT_TRUE(b);
    if (!b) return b;
    const stamp s{producer, seq};
    std::memcpy(b->data, &s, sizeof s);
    b->length = sizeof s;
    return b;
  }
  static stamp read(const block& b) {
    stamp s;
    std::memcpy(&s, b.data, sizeof s);
    return s;
  }
  static std::vector<uint32_t> seqs(virelo::block_chain<block>& chain) {
    std::vector<uint32_t> out;
    for (owned b = chain.take_front(); b; b = chain.take_front()) out.push_back(read(*b).seq);
    return out;
  }

  virelo::pool<block> pool;
  std::unique_ptr<virelo::buffer_cache<block>> cache{new virelo::buffer_cache<block>(pool)};
};

TEST_F(send_queue_test, blocks_leave_in_the_order_they_were_pushed) {
  // Warm: the cache has memory for everything below.
  { std::vector<owned> warm; for (int i = 0; i < 8; ++i) warm.push_back(cache->make()); }
  heap_counter::scope heap;
  {
    queue_type q;
    EXPECT_FALSE(q.take_front());
    EXPECT_TRUE(q.drain().empty());
    q.push(owned());
    EXPECT_EQ(q.count(), 0u);

    for (uint32_t i = 0; i < 5; ++i) q.push(make(0, i));
    EXPECT_EQ(q.count(), 5u);
    EXPECT_EQ(read(*q.take_front()).seq, 0u);
    EXPECT_EQ(read(*q.take_front()).seq, 1u);
    EXPECT_EQ(q.count(), 3u);
    virelo::block_chain<block> rest = q.drain();
    EXPECT_EQ(rest.size(), 3u);
    EXPECT_EQ(q.count(), 0u);
    EXPECT_FALSE(q.take_front());
    for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(read(*rest.take_front()).seq, i);
    EXPECT_TRUE(rest.empty());

    // Emptied by a take of its last block, and by a drain: both leave a
    // queue that works as new.
    q.push(make(0, 5));
    EXPECT_EQ(read(*q.take_front()).seq, 5u);
    q.push(make(0, 6));
    q.push(make(0, 7));
    EXPECT_EQ(read(*q.take_front()).seq, 6u);
    EXPECT_EQ(read(*q.take_front()).seq, 7u);
    EXPECT_FALSE(q.take_front());
    for (uint32_t i = 8; i < 11; ++i) q.push(make(0, i));
    EXPECT_EQ(in_use(), 3u);
  }  // the queue's end gives its blocks back
  EXPECT_EQ(in_use(), 0u);
  EXPECT_EQ(heap.allocated(), 0) << "the queue allocates nothing";
}

// A push parked between its exchange and its link store, at the front of
// an empty queue or behind a block, while a later push completes behind it:
// the consumer, a take or a drain, waits for the parked push (it is seen
// waiting and has not returned), and once the push goes on, gets every block
// in push order.
TEST_F(send_queue_test, a_push_caught_between_exchange_and_link_is_waited_for) {
  const struct {
    const char* name;
    bool block_ahead;  // a complete push before the parked one
    bool drain;        // the consumer drains (else it takes, one by one)
  } cases[] = {
      {"parked at the front, take", false, false},
      {"parked at the front, drain", false, true},
      {"parked behind a block, take", true, false},
      {"parked behind a block, drain", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    park_hooks::reset();
    parking_queue q;
    uint32_t seq = 0;
    if (c.block_ahead) q.push(make(0, seq++));
    const uint32_t parked_seq = seq++;
    std::thread producer([&] {
      owned b = make(1, parked_seq);
      park_hooks::park_here = park_hooks::after_exchange_point;
      q.push(std::move(b));
    });
    while (!park_hooks::parked.load()) std::this_thread::yield();
    q.push(make(2, seq++));  // links behind the parked block, which is not linked yet
    const uint32_t total = seq;
    EXPECT_EQ(q.count(), total) << "a half-done push counts";

    std::atomic<bool> done(false);
    std::atomic<bool> pushes_done(false);
    std::atomic<std::size_t> took(0);
    std::vector<uint32_t> got;
    std::thread consumer([&] {
      if (c.drain) {
        virelo::block_chain<block> all = q.drain();
        got = seqs(all);
      } else {
        // Until every block is out, or a take finds nothing once every push
        // is complete (a block was lost).
        while (got.size() < total) {
          owned b = q.take_front();
          if (b) {
            got.push_back(read(*b).seq);
            took = got.size();
          } else if (pushes_done.load()) {
            break;
          }
        }
      }
      done = true;
    });
    while (park_hooks::waits.load() == 0 && !done.load() && took.load() == 0)
      std::this_thread::yield();
    EXPECT_FALSE(done.load()) << "the consumer did not wait for the parked push";
    EXPECT_EQ(took.load(), 0u) << "a block came out ahead of the parked push's link";
    park_hooks::go_on = true;
    producer.join();
    pushes_done = true;
    consumer.join();

    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < total; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(q.count(), 0u);
    EXPECT_FALSE(q.take_front());
    EXPECT_EQ(in_use(), 0u);
  }
}

// A consumer that has just emptied the queue (its last block taken, or all
// of it drained) is parked while a push stores into the empty queue's head:
// the push is neither lost nor overwritten when the consumer goes on.
TEST_F(send_queue_test, a_push_into_a_queue_just_emptied_is_kept) {
  for (bool drain : {false, true}) {
    SCOPED_TRACE(drain ? "emptied by a drain" : "emptied by a take");
    park_hooks::reset();
    parking_queue q;
    q.push(make(0, 0));
    std::size_t out = 0;
    std::thread consumer([&] {
      park_hooks::park_here = park_hooks::emptied_point;
      if (drain) {
        out = q.drain().size();
      } else {
        out = q.take_front() ? 1 : 0;
      }
    });
    while (!park_hooks::parked.load()) std::this_thread::yield();
    q.push(make(0, 1));
    park_hooks::go_on = true;
    consumer.join();
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(q.count(), 1u);
    owned kept = q.take_front();
    ASSERT_TRUE(kept) << "the push into the emptied queue was lost";
    EXPECT_EQ(read(*kept).seq, 1u);
    EXPECT_FALSE(q.take_front());
  }
}

// Producers push numbered blocks while the event thread takes one at a
// time, two other threads drain now and then, and one reads the count.
// Every block ends up taken or drained exactly once; each producer's blocks
// come out in its order, in the takes and in every drained chain; the count
// never goes below zero (it would read as a huge number) or above what was
// pushed.
TEST_F(send_queue_test, drains_racing_pushes_and_takes_take_every_block_once) {
  constexpr uint32_t producers = 4;
  constexpr uint32_t per_producer = 10000;
  constexpr uint32_t total = producers * per_producer;
  queue_type q;
  std::atomic<uint32_t> producers_left(producers);
  std::atomic<uint32_t> consumed(0);
  std::atomic<int> broken(0);

  // seen[p][i]: how often block i of producer p came out.
  std::vector<std::vector<std::atomic<uint8_t>>> seen(producers);
  for (auto& s : seen) s = std::vector<std::atomic<uint8_t>>(per_producer);
  // Marks one block as consumed; false when its stamp is not one pushed.
  auto mark = [&](const block& b) {
    const stamp s = read(b);
    if (b.length != sizeof(stamp) || s.producer >= producers || s.seq >= per_producer) return false;
    seen[s.producer][s.seq].fetch_add(1);
    consumed.fetch_add(1);
    return true;
  };

  std::vector<std::thread> threads;
  for (uint32_t p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (uint32_t i = 0; i < per_producer; ++i) {
        q.push(make(p, i));
        if (i % 64 == p) std::this_thread::yield();
      }
      producers_left.fetch_sub(1);
    });
  }
  // The event thread: one block at a time, each producer's in order.
  uint32_t taken = 0;
  threads.emplace_back([&] {
    std::vector<int64_t> last(producers, -1);
    for (;;) {
      // Once every push is complete, a take that finds nothing means the
      // queue is empty: every block is out (or lost, which the counts show).
      const bool pushes_done = producers_left.load() == 0;
      owned b = q.take_front();
      if (!b) {
        if (pushes_done) break;
        std::this_thread::yield();
        continue;
      }
      const stamp s = read(*b);
      if (!mark(*b) || int64_t(s.seq) <= last[s.producer]) ++broken;
      last[s.producer] = s.seq;
      b->length = 0;  // a second owner would see its block change
      ++taken;
    }
  });
  // Two drainers: every chain holds, per producer, a run of consecutive
  // blocks in order.
  std::atomic<uint32_t> drained(0);
  for (int d = 0; d < 2; ++d) {
    threads.emplace_back([&] {
      for (;;) {
        const bool pushes_done = producers_left.load() == 0;
        virelo::block_chain<block> chain = q.drain();
        if (chain.empty() && pushes_done) break;
        const uint32_t size = static_cast<uint32_t>(chain.size());
        std::vector<int64_t> last(producers, -1);
        uint32_t walked = 0;
        for (owned b = chain.take_front(); b; b = chain.take_front(), ++walked) {
          const stamp s = read(*b);
          if (!mark(*b) || (last[s.producer] >= 0 && int64_t(s.seq) != last[s.producer] + 1))
            ++broken;
          last[s.producer] = s.seq;
          b->length = 0;
        }
        if (walked != size) ++broken;
        drained.fetch_add(size);
        std::this_thread::yield();
      }
    });
  }
  // Any thread may ask how many are queued.
  threads.emplace_back([&] {
    while (producers_left.load() != 0) {
      if (q.count() > total) ++broken;
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(consumed.load(), total);
  EXPECT_EQ(taken + drained.load(), total);
  uint32_t not_once = 0;
  for (auto& s : seen)
    for (auto& n : s) not_once += n.load() != 1;
  EXPECT_EQ(not_once, 0u) << "blocks lost or consumed twice";
  EXPECT_EQ(q.count(), 0u);
  EXPECT_EQ(in_use(), 0u);
}

// A producing scope: its push counts when the scope closes.
TEST_F(send_queue_test, a_scopes_push_is_counted_when_the_scope_closes_and_never_below_zero) {
  queue_type q;
  {
    queue_type::producing writing(q);
    EXPECT_TRUE(q.producing_now());
    writing.push(make(0, 0));
    EXPECT_EQ(q.pushed(), 0u) << "counted when the scope closes";
    // The consumer may take the block before that: the count stays at 0.
    owned b = q.take_front();
    ASSERT_TRUE(b);
    EXPECT_EQ(q.count(), 0u) << "not a count wrapped round below zero";
  }
  EXPECT_FALSE(q.producing_now());
  EXPECT_EQ(q.pushed(), 1u);
  EXPECT_EQ(q.count(), 0u);
  {
    queue_type::producing refused(q);  // a write that queues nothing
  }
  EXPECT_EQ(q.pushed(), 1u);
  q.push(make(0, 1));
  EXPECT_EQ(q.pushed(), 2u);
  EXPECT_EQ(q.count(), 1u);
}

}  // namespace
