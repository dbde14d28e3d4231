// The allocator that a shared_buffer's bookkeeping (the shared pointer's
// control block: counts, release action, allocator) is made with, so that
// making and dropping a reference allocates nothing from the heap once the
// process has warmed up. It goes with shared_buffer.h, once the channel's
// blocks have one owner each (owned_buffer.h).
//
// The control block cannot live in the buffer's own pooled memory: the
// shared pointer frees it after the release action has already given that
// memory back to its pool, where another thread may have taken it again.
// So control blocks are recycled on their own, as fixed-size chunks, through
// the module's one per-thread cache (thread_cache.h) in front of the heap:
// each thread's magazines without a lock, a depot between the threads, so
// that references made on the application threads and dropped on the
// board's event thread allocate nothing in steady state, and the heap only
// when both are empty (or, beyond the depot's bound, to take chunks back).
//
// Concurrency contract: allocate and deallocate may run on any thread at
// once, as thread_cache's take and give; the cache of each chunk size is
// made on first use and never destroyed, so chunks may come back until the
// process ends, also from other objects' static and thread-exit
// destructors (after a thread's magazines are gone they go to the heap).
#ifndef VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H
#define VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H

#include <atomic>
#include <cstddef>
#include <new>

#include "pool/pool_testing.h"
#include "pool/thread_cache.h"

namespace virelo {

// The heap as a thread_cache source of chunks of Size bytes and Align
// alignment: it never holds idle chunks of its own (alloc_batch finds none).
// Stateless: the heap's own synchronisation is all there is.
template <std::size_t Size, std::size_t Align>
class chunk_heap {
 public:
  void* alloc() noexcept {
    if (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      return ::operator new(Size, std::align_val_t(Align), std::nothrow);
    return ::operator new(Size, std::nothrow);
  }
  std::size_t alloc_batch(void**, std::size_t) noexcept { return 0; }
  void free(void* p) noexcept {
    if (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p, std::align_val_t(Align));
    } else {
      ::operator delete(p);
    }
  }
  void free_batch(void* const* items, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) free(items[i]);
  }

  // The process's cache of these chunks, made on the first call and never
  // destroyed; null only when no memory could be had for it.
  static thread_cache<chunk_heap>* cache() noexcept {
    // Constant-initialised: no guard, and usable from any static destructor.
    static std::atomic<thread_cache<chunk_heap>*> the_cache{nullptr};
    // acquire: pairs with the exchange below; the cache is seen constructed.
    thread_cache<chunk_heap>* current = the_cache.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    static chunk_heap heap;  // stateless and trivially destructible
    thread_cache<chunk_heap>* made = new (std::nothrow) thread_cache<chunk_heap>(heap);
    if (made == nullptr) return nullptr;
    // acq_rel on success publishes it; acquire on failure shows the winner's.
    if (the_cache.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
      return made;
    delete made;  // nobody else has seen it
    return current;
  }
};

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
    thread_cache<chunks>* cache = chunks::cache();
    void* chunk = cache != nullptr ? cache->take() : nullptr;
    if (chunk == nullptr) throw std::bad_alloc();
    return static_cast<T*>(chunk);
  }

  // Only a chunk that allocate gave, so the cache exists.
  void deallocate(T* p, std::size_t) noexcept { chunks::cache()->give(p); }

  template <typename U>
  bool operator==(const control_block_allocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const control_block_allocator<U>&) const noexcept {
    return false;
  }

 private:
  typedef chunk_heap<sizeof(T), alignof(T)> chunks;
};

}  // namespace virelo

#endif
