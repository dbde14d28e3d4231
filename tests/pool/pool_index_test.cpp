// The node index on its own, with random addresses: they collide far more
// than a pool's evenly spaced heap memory does, so probe runs get long and
// entries removed from the middle of a run show whether the rest are still
// found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pool/pool_index.h"
#include "pool/pool_testing.h"

namespace {

using virelo::pool_index;
using virelo::pool_node;

std::vector<pool_node> random_nodes(std::size_t count, std::mt19937_64& random) {
  std::vector<pool_node> nodes(count);
  for (pool_node& n : nodes) {
    // Aligned like heap memory; never dereferenced.
    n.item = reinterpret_cast<void*>((random() | 1u) << 4);
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const pool_node& a, const pool_node& b) { return a.item < b.item; });
  nodes.erase(std::unique(nodes.begin(), nodes.end(),
                          [](const pool_node& a, const pool_node& b) { return a.item == b.item; }),
              nodes.end());
  std::shuffle(nodes.begin(), nodes.end(), random);
  return nodes;
}

TEST(pool_index_test, finds_every_entry_left_after_erasing_any_others) {
  std::mt19937_64 random(11);
  // Just below a growth step, where the table is fullest.
  std::vector<pool_node> nodes = random_nodes(4096, random);
  pool_index index;
  for (pool_node& n : nodes) {
    ASSERT_TRUE(index.reserve_one());
    pool_index::entry* e = index.insert(&n);
    ASSERT_EQ(e->node, &n);
    EXPECT_FALSE(e->lent);
  }
  for (pool_node& n : nodes) ASSERT_EQ(index.find(n.item)->node, &n);

  const std::size_t erased = nodes.size() / 2;
  for (std::size_t i = 0; i < erased; ++i) index.erase(nodes[i].item);
  EXPECT_EQ(index.size(), nodes.size() - erased);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    pool_index::entry* e = index.find(nodes[i].item);
    if (i < erased) {
      EXPECT_EQ(e, nullptr) << "erased entry " << i << " still found";
    } else {
      ASSERT_NE(e, nullptr) << "entry " << i << " lost";
      EXPECT_EQ(e->node, &nodes[i]);
    }
  }
}

TEST(pool_index_test, a_failed_growth_keeps_every_entry) {
  std::mt19937_64 random(5);
  std::vector<pool_node> nodes = random_nodes(8, random);
  pool_index index;
  for (pool_node& n : nodes) {
    ASSERT_TRUE(index.reserve_one());
    index.insert(&n)->lent = true;
  }
  virelo::pool_testing::fail_next(virelo::pool_testing::allocation::index);
  EXPECT_FALSE(index.reserve_one());
  virelo::pool_testing::reset();
  for (pool_node& n : nodes) {
    ASSERT_NE(index.find(n.item), nullptr);
    EXPECT_TRUE(index.find(n.item)->lent);
  }
  EXPECT_EQ(index.find(nullptr), nullptr);
}

}  // namespace
