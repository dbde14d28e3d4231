// The index of a pool's nodes by the address of their element memory, so
// that giving memory back finds its node in constant time instead of walking
// the list of lent nodes.
//
// An open-addressing hash table with linear probing. Every node the pool
// makes is entered once, when it is made; the entry carries the node's
// "lent" mark, which mirrors whether the node is on the pool's busy list.
// The table never shrinks and entries leave it only when the pool is
// cleared, so in steady state (no new nodes) it allocates nothing.
//
// Concurrency: none of its own. The owning pool guards it with busy_mutex,
// the mutex that also guards the busy list the marks describe.
#ifndef VX_DIVA_POOL_POOL_INDEX_H
#define VX_DIVA_POOL_POOL_INDEX_H

#include <cstddef>
#include <cstdint>

#include "pool/pool_node.h"

namespace virelo {

class pool_index {
 public:
  struct entry {
    const void* item;  // null: the slot is empty
    pool_node* node;
    bool lent;
  };

  pool_index() noexcept;
  ~pool_index();
  pool_index(const pool_index&) = delete;
  pool_index& operator=(const pool_index&) = delete;

  // Makes room for one more entry, growing the table when it would become
  // more than half full. False when the larger table cannot be allocated;
  // the index is unchanged then.
  bool reserve_one();

  // Enters a node whose memory is not in the index yet, marked idle. Needs
  // room made by reserve_one first.
  entry* insert(pool_node* node);

  // The entry for that exact address, or null when no node has it.
  entry* find(const void* item);

  // Removes the entry for that address, if any.
  void erase(const void* item);

  // Drops every entry and the table itself.
  void reset();

  std::size_t size() const { return count_; }

 private:
  std::size_t home(const void* item) const;
  void place(const entry& e);

  entry* slots_;
  std::size_t capacity_;  // 0 or a power of two
  unsigned shift_;        // 64 - log2(capacity_)
  std::size_t count_;
};

}  // namespace virelo

#endif
