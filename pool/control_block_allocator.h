// The allocator that a shared_buffer's bookkeeping (the shared pointer's
// control block: counts, release action, allocator) is made with, so that
// making and dropping a reference allocates nothing from the heap once the
// process has run for a while.
//
// Each control block type gets chunks of exactly its size from a pool of its
// own (pool.h), made on first use and never destroyed. The control block
// cannot live in the buffer's memory: the shared pointer frees it after the
// release action has already given that memory back to its pool.
//
// Concurrency: allocate and deallocate may run on any thread at once; the
// chunk pool's mutexes protect it (pool.h). The first use of each chunk pool
// is a thread-safe static initialisation.
#ifndef VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H
#define VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H

#include <cstddef>
#include <new>

#include "pool/pool.h"
#include "pool/pool_testing.h"

namespace virelo {

// Storage of one object of Size bytes and Align alignment; no constructor,
// no destructor.
template <std::size_t Size, std::size_t Align>
struct raw_chunk {
  alignas(Align) unsigned char bytes[Size];
};

// The process's pool of chunks for objects of type U. Made on first use,
// never destroyed: a control block may be freed at any time until the
// process ends, on any thread, also from other objects' static destructors.
template <typename U>
pool<raw_chunk<sizeof(U), alignof(U)>>& chunk_pool() {
  static pool<raw_chunk<sizeof(U), alignof(U)>>* const chunks =
      new pool<raw_chunk<sizeof(U), alignof(U)>>();
  return *chunks;
}

template <typename T>
class control_block_allocator {
 public:
  typedef T value_type;

  control_block_allocator() noexcept {}
  template <typename U>
  control_block_allocator(const control_block_allocator<U>&) noexcept {}

  // One object at a time; the shared pointer asks for nothing else.
  // std::bad_alloc when no chunk can be had.
  T* allocate(std::size_t n) {
    if (n != 1 || pool_testing::should_fail(pool_testing::allocation::control_block)) {
      throw std::bad_alloc();
    }
    void* chunk = chunk_pool<T>().alloc();
    if (chunk == nullptr) throw std::bad_alloc();
    return static_cast<T*>(chunk);
  }

  // The chunk goes back to its pool; free() cannot fail for a chunk that
  // allocate() gave out.
  void deallocate(T* p, std::size_t) noexcept { chunk_pool<T>().free(p); }

  template <typename U>
  bool operator==(const control_block_allocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const control_block_allocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace virelo

#endif
