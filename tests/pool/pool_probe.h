// Test access to the inside of pools and registries: the lists, their links
// and the mutexes. Every walk checks the links in both directions, so a
// test that reads a list also checks that it is well formed.
#ifndef VX_DIVA_TESTS_POOL_POOL_PROBE_H
#define VX_DIVA_TESTS_POOL_POOL_PROBE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pool/pool.h"
#include "pool/pool_factory.h"

// Everything that can be seen of a pool from outside a thread using it.
struct pool_state {
  std::vector<void*> busy;  // element memory, head first
  std::vector<void*> idle;
  bool operator==(const pool_state& other) const {
    return busy == other.busy && idle == other.idle;
  }
};

template <typename T>
class pool_probe : public virelo::pool<T> {
 public:
  // Element memory of busy_list and free_list, head first. Call it while no
  // other thread uses the pool.
  std::vector<void*> busy() { return walk(this->busy_list); }
  std::vector<void*> idle() { return walk(this->free_list.load()); }
  pool_state state() { return pool_state{busy(), idle()}; }

  // Both mutexes unlocked (checked by taking and dropping each).
  bool unlocked() {
    if (!this->busy_mutex.try_lock()) return false;
    this->busy_mutex.unlock();
    if (!this->free_mutex.try_lock()) return false;
    this->free_mutex.unlock();
    return true;
  }

 private:
  static std::vector<void*> walk(virelo::pool_node* head) {
    std::vector<void*> items;
    virelo::pool_node* before = nullptr;
    for (virelo::pool_node* n = head; n != nullptr; before = n, n = n->next) {
      EXPECT_EQ(n->prev, before) << "prev link broken at position " << items.size();
      EXPECT_NE(n->item, nullptr);
      items.push_back(n->item);
      if (items.size() > 1000000) {
        ADD_FAILURE() << "list does not end";
        break;
      }
    }
    return items;
  }
};

class registry_probe : public virelo::pool_factory {
 public:
  using virelo::pool_factory::pools;
  using virelo::pool_factory::pools_mutex;

  bool unlocked() {
    if (!pools_mutex.try_lock()) return false;
    pools_mutex.unlock();
    return true;
  }
};

#endif
