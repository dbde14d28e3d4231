// The pool's batch operations, which the buffer cache refills and spills
// through: the lists they leave, their order, and free_batch's error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "pool/buffer.h"
#include "pool/pool.h"

#include "pool_probe.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it

class pool_batch_test : public ::testing::Test {
 protected:
  // n pieces of memory, lent and then freed in order: the last is the head
  // of free_list.
  std::vector<void*> make_idle(std::size_t n) {
    std::vector<void*> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(pool.alloc());
    for (void* p : items) pool.free(p);
    return items;
  }
  pool_probe<audio_buffer> pool;
};

TEST_F(pool_batch_test, alloc_batch_lends_idle_memory_most_recent_last) {
  const std::vector<void*> made = make_idle(5);  // free_list: made[4] .. made[0]
  void* got[3] = {};
  ASSERT_EQ(pool.alloc_batch(got, 3), 3u);
  EXPECT_EQ(got[2], made[4]) << "the top of the stack is the most recently freed";
  EXPECT_EQ(got[1], made[3]);
  EXPECT_EQ(got[0], made[2]);
  EXPECT_EQ(pool.idle(), (std::vector<void*>{made[1], made[0]}));
  // Each was pushed at the head of busy_list in turn, as alloc would.
  EXPECT_EQ(pool.busy(), (std::vector<void*>{made[2], made[3], made[4]}));
  EXPECT_EQ(pool.lent(), 3u);

  void* rest[8] = {};
  EXPECT_EQ(pool.alloc_batch(rest, 8), 2u) << "only what is idle";
  EXPECT_EQ(pool.alloc_batch(rest, 8), 0u) << "no fresh memory";
  EXPECT_EQ(pool.lent(), 5u);
  for (void* p : made) pool.free(p);
}

TEST_F(pool_batch_test, free_batch_puts_the_last_one_at_the_head) {
  std::vector<void*> items;
  for (int i = 0; i < 4; ++i) items.push_back(pool.alloc());
  void* kept = pool.alloc();  // stays lent: the batch unlinks around it
  // Out of lending order, from the middle and both ends of busy_list.
  void* batch[3] = {items[1], items[3], items[0]};
  pool.free_batch(batch, 3);
  EXPECT_EQ(pool.idle(), (std::vector<void*>{items[0], items[3], items[1]}));
  EXPECT_EQ(pool.busy(), (std::vector<void*>{kept, items[2]}));
  EXPECT_EQ(pool.lent(), 2u);
  EXPECT_EQ(pool.alloc(), items[0]) << "last in, first out";
  pool.free(items[0]);
  pool.free(items[2]);
  pool.free(kept);
}

TEST_F(pool_batch_test, free_batch_of_memory_not_lent_changes_nothing) {
  std::vector<void*> items;
  for (int i = 0; i < 3; ++i) items.push_back(pool.alloc());
  pool.free(items[2]);  // idle now
  int foreign = 0;
  const std::vector<std::vector<void*>> bad = {
      {items[0], &foreign},   // never lent by this pool
      {items[0], items[2]},   // already idle
      {items[1], items[1]},   // the same one twice
  };
  for (const std::vector<void*>& batch : bad) {
    const pool_state before = pool.state();
    try {
      pool.free_batch(batch.data(), batch.size());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "virelo::pool::free");
    }
    EXPECT_EQ(pool.state(), before);
    EXPECT_TRUE(pool.unlocked());
    EXPECT_EQ(pool.lent(), 2u);
  }
  pool.free(items[0]);
  pool.free(items[1]);
}

}  // namespace
