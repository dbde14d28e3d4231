// The pool on one thread: reuse order, what memory holds when it comes
// back, the errors of free, the links of both lists, and every allocation
// failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pool/pool.h"
#include "pool/pool_testing.h"
#include "pool/buffer.h"

#include "support/heap_counter.h"
#include "pool_probe.h"
#include "test_support.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it
namespace pool_testing = virelo::pool_testing;

class pool_test : public ::testing::Test {
 protected:
  // A test that stops at a failed ASSERT can leave fail_next armed; resetting here keeps that
  // failure from hitting the next test's allocations.
  void TearDown() override { pool_testing::reset(); }
  pool_probe<audio_buffer> pool;
};

TEST_F(pool_test, first_create_makes_memory_that_the_next_create_reuses) {
  audio_buffer* a = pool.create();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->length, 0);
  EXPECT_EQ(pool.busy(), std::vector<void*>{a});
  EXPECT_TRUE(pool.idle().empty());
  EXPECT_EQ(pool.lent(), 1u);

  pool.destroy(a);
  EXPECT_TRUE(pool.busy().empty());
  EXPECT_EQ(pool.lent(), 0u);
  EXPECT_EQ(pool.idle(), std::vector<void*>{a});

  // Counting starts only now, after the first create has paid for the node, the element memory and
  // the index, so a zero count proves the second create ran on reuse alone.
  heap_counter::scope heap;
  audio_buffer* again = pool.create();
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(heap.allocated(), 0);
}

TEST_F(pool_test, reuse_is_last_in_first_out) {
  audio_buffer* a = pool.create();
  audio_buffer* b = pool.create();
  pool.destroy(a);
  pool.destroy(b);
  // Each destroy pushes on the head of the idle list: a goes in first, then b in front of it,
  // giving {b, a}. create pops from the head, so b comes out before a.
  EXPECT_EQ(pool.idle(), (std::vector<void*>{b, a}));
  EXPECT_EQ(pool.create(), b);
  EXPECT_EQ(pool.create(), a);
}

TEST_F(pool_test, reused_memory_is_an_empty_buffer_that_still_holds_the_old_bytes) {
  audio_buffer* a = pool.create();
  ASSERT_NE(a, nullptr);
  std::memcpy(a->data, "abc", 3);
  a->length = 3;
  escape(a);
  // The pointer is taken while the buffer is alive. Reading through it after destroy shows the
  // length of 0 that the destructor left, before a new constructor can set it.
  const volatile uint16_t* length = &a->length;

  pool.destroy(a);
  EXPECT_EQ(length_after_end(length), 0);

  audio_buffer* b = pool.create();
  escape(b);
  ASSERT_EQ(b, a);
  EXPECT_EQ(b->length, 0);
  EXPECT_EQ(std::memcmp(b->data, "abc", 3), 0);
}

TEST_F(pool_test, free_of_memory_that_is_not_lent_raises_and_changes_nothing) {
  pool_probe<audio_buffer> other;
  audio_buffer* theirs = other.create();
  audio_buffer outside;
  audio_buffer* idle = pool.create();
  // lent->data lies inside an element that is lent, so that row shows free wants the exact pointer
  // create returned, not just an address within lent memory.
  audio_buffer* lent = pool.create();
  pool.create();
  // Three created and one given back leaves two lent, the count that must hold after each row. It
  // also leaves one idle node, so both lists have something to damage.
  pool.destroy(idle);

  const struct {
    const char* name;
    void* pointer;
  } cases[] = {
      {"never lent by any pool", &outside},
      {"lent by another pool", theirs},
      {"already given back", idle},
      {"inside lent memory", lent->data},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pool_state before = pool.state();
    try {
      pool.free(c.pointer);
      ADD_FAILURE() << "free did not raise";
    } catch (const std::runtime_error& e) {
      // The text is compared in full, so code that reads the message can rely on it; changing the
      // string in the pool breaks this test.
      EXPECT_STREQ(e.what(), "virelo::pool::free");
    }
    EXPECT_TRUE(pool.state() == before);
    EXPECT_EQ(pool.lent(), 2u);
    // The error path leaves by an exception, so both mutexes have to be released during unwinding;
    // a lock left behind would block the next row.
    EXPECT_TRUE(pool.unlocked());
  }
  other.destroy(theirs);
}

TEST_F(pool_test, free_unlinks_from_any_place_and_pushes_on_the_idle_head) {
  // busy_list is head first, so position 0 is the last one created.
  for (std::size_t position : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE("position " + std::to_string(position));
    pool_probe<audio_buffer> p;
    audio_buffer* already_idle = p.create();
    for (int i = 0; i < 5; ++i) p.create();
    // Given back only after the five creates. Done earlier, the first of them would take this
    // memory again, and the idle list would be empty when target is pushed on it.
    p.destroy(already_idle);

    std::vector<void*> busy = p.busy();
    void* target = busy[position];
    p.free(target);

    busy.erase(busy.begin() + static_cast<std::ptrdiff_t>(position));
    EXPECT_EQ(p.busy(), busy);  // the walk also checks every prev link
    EXPECT_EQ(p.idle(), (std::vector<void*>{target, already_idle}));
  }
}

struct throwing_element {
  // Destructors are noexcept by default, so without noexcept(false) the throw would end the
  // program through std::terminate before destroy could catch it.
  virtual ~throwing_element() noexcept(false) { throw std::logic_error("destructor"); }
};

TEST_F(pool_test, destroy_gives_memory_back_when_the_destructor_throws) {
  pool_probe<throwing_element> p;
  throwing_element* e = p.create();
  // destroy swallows the exception and still moves the memory to the idle list, unlike clear,
  // which lets a destructor's exception out to its caller.
  EXPECT_NO_THROW(p.destroy(e));
  EXPECT_TRUE(p.busy().empty());
  EXPECT_EQ(p.idle(), std::vector<void*>{e});
  EXPECT_TRUE(p.unlocked());
}

TEST_F(pool_test, allocation_failures_give_null_and_keep_nothing) {
  const struct {
    const char* name;
    pool_testing::allocation what;
  } cases[] = {
      {"node", pool_testing::allocation::node},
      {"element memory", pool_testing::allocation::element},
      {"growth of the node index", pool_testing::allocation::index},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool_probe<audio_buffer> p;
    // Eight nodes fill the first index table to its limit, so the ninth
    // node is the one that needs it to grow.
    for (int i = 0; i < 8; ++i) p.create();
    // Taken with eight lent and nothing idle, so the alloc below cannot reuse memory and has to go
    // through the allocations that are made to fail.
    const pool_state before = p.state();

    heap_counter::scope heap;
    pool_testing::fail_next(c.what);
    EXPECT_EQ(p.alloc(), nullptr);
    EXPECT_EQ(pool_testing::armed.load(), 0u) << "the failure was not reached";
    EXPECT_TRUE(p.state() == before);
    EXPECT_EQ(heap.balance(), 0) << "memory kept after the failure";
    EXPECT_TRUE(p.unlocked());

    // The armed failure is used up by one allocation, so the same request now succeeds and shows
    // that the failed attempt left the pool usable.
    audio_buffer* b = p.create();
    ASSERT_NE(b, nullptr);
    p.destroy(b);
  }
}

struct counted_element {
  static int destroyed;
  virtual ~counted_element() { ++destroyed; }
};
int counted_element::destroyed = 0;

TEST_F(pool_test, clear_destroys_lent_elements_only_and_gives_all_memory_back) {
  std::vector<counted_element*> made;
  // Reserved before the heap scope opens; otherwise the vector's own growth would show up in the
  // balance that is meant for the pool.
  made.reserve(5);
  heap_counter::scope heap;
  {
    pool_probe<counted_element> p;
    for (int i = 0; i < 5; ++i) made.push_back(p.create());
    p.destroy(made[1]);
    p.destroy(made[3]);
    // The two destroy calls above have already run two destructors. Starting again from zero
    // leaves just those run by clear: 5 made - 2 given back = 3.
    counted_element::destroyed = 0;

    p.clear();
    EXPECT_EQ(counted_element::destroyed, 3);
    EXPECT_TRUE(p.busy().empty());
    EXPECT_TRUE(p.idle().empty());
    EXPECT_TRUE(p.unlocked());
    // The pool object is still alive here, so a zero balance means clear released nodes, elements
    // and index itself instead of leaving them to the pool's destructor.
    EXPECT_EQ(heap.balance(), 0);

    // Still a working pool, and forgets the memory it gave back.
    counted_element* fresh = p.create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(p.busy(), std::vector<void*>{fresh});
    p.destroy(fresh);
  }
  EXPECT_EQ(heap.balance(), 0);
}

struct fragile_element {
  bool throws = false;
  virtual ~fragile_element() noexcept(false) {
    if (throws) throw std::runtime_error("fragile");
  }
};

TEST_F(pool_test, clear_stopped_by_a_throwing_destructor_leaves_the_rest_lent) {
  pool_probe<fragile_element> p;
  std::vector<fragile_element*> made;
  for (int i = 0; i < 200; ++i) made.push_back(p.create());
  made[150]->throws = true;

  // clear starts at the head (the last made) and stops at made[150].
  EXPECT_THROW(p.clear(), std::runtime_error);
  // clear removes made[199] down to made[151], 49 elements, and then made[150], whose destructor
  // throws, so 50 are gone. Skipping 50 from the back leaves made[149] to made[0], in list order.
  std::vector<void*> expected(made.rbegin() + 50, made.rend());
  EXPECT_EQ(p.busy(), expected);
  EXPECT_EQ(p.lent(), 150u);
  EXPECT_TRUE(p.unlocked());
  // The index still finds every node that is left.
  for (int i = 0; i < 150; ++i) EXPECT_NO_THROW(p.destroy(made[i]));
  // Only the 150 destroyed just now are idle. The 50 that clear removed are not among them.
  EXPECT_EQ(p.idle().size(), 150u);
}

TEST_F(pool_test, many_lent_buffers_come_back_in_any_order) {
  constexpr int count = 5000;
  std::vector<audio_buffer*> lent;
  // Eight nodes fill the first index table, so 5000 make it grow repeatedly while elements are
  // lent, and entries must survive each move.
  for (int i = 0; i < count; ++i) lent.push_back(pool.create());
  std::vector<audio_buffer*> order = lent;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  for (audio_buffer* b : order) ASSERT_NO_THROW(pool.destroy(b));
  EXPECT_TRUE(pool.busy().empty());
  std::vector<void*> idle = pool.idle();
  // The last buffer destroyed ends up at the head, so the idle list is the shuffled order read
  // backwards.
  EXPECT_EQ(idle, std::vector<void*>(order.rbegin(), order.rend()));
  for (audio_buffer* b : order) ASSERT_THROW(pool.free(b), std::runtime_error);

  std::vector<void*> again;
  again.reserve(count);
  heap_counter::scope heap;
  for (int i = 0; i < count; ++i) again.push_back(pool.create());
  EXPECT_EQ(heap.allocated(), 0);
  // Each create takes the idle head, so the pointers come out in the same order in which the walk
  // listed them.
  EXPECT_EQ(again, idle);
}

}  // namespace
