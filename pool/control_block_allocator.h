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
// board's event thread allocate nothing in steady state; behind them a
// stack of the chunks no thread holds (chunk_heap), and the heap only when
// all of them are empty. Chunks never go back to the heap.
//
// Concurrency contract: allocate and deallocate may run on any thread at
// once, as thread_cache's take and give; the cache of each chunk size is
// made on first use and never destroyed, so chunks may come back until the
// process ends, also from other objects' static and thread-exit
// destructors (after a thread's magazines are gone they go to the stack).
#ifndef VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H
#define VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include <boost/thread/mutex.hpp>

#include "pool/brief_lock.h"
#include "pool/magazine_depot.h"
#include "pool/pool_testing.h"
#include "pool/thread_cache.h"

namespace virelo {

// The source behind the chunks' thread caches: the chunks that no thread's
// magazine and no depot holds, on a stack, and the heap for more. Chunks
// never go back to the heap: the bookkeeping of the references in flight
// at the process's peak stays, so that the flow between threads in steady
// state allocates nothing even when it shifts beyond the depot's bound.
//
// Concurrency: every operation may run on any thread at once; mutex_ guards
// the stack and is held alone, for O(1) work per chunk, never around a call
// out or an allocation.
template <std::size_t Size, std::size_t Align>
class chunk_heap {
 public:
  static_assert(Size >= sizeof(void*), "an idle chunk holds its link");

  void* alloc() noexcept {
    if (void* idle = pop_one()) return idle;
    if (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      return ::operator new(Size, std::align_val_t(Align), std::nothrow);
    return ::operator new(Size, std::nothrow);
  }
  // Up to n idle chunks, the one to lend first last.
  std::size_t alloc_batch(void** items, std::size_t n) noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    std::size_t k = 0;
    for (; k < n && idle_ != nullptr; ++k) {
      items[k] = idle_;
      idle_ = idle_->next;
    }
    // items[0] was the top: reversed, so that it is lent first.
    for (std::size_t i = 0; i < k / 2; ++i) std::swap(items[i], items[k - 1 - i]);
    return k;
  }
  void free(void* p) noexcept { free_batch(&p, 1); }
  // items[n - 1] ends on top, to be lent first.
  void free_batch(void* const* items, std::size_t n) noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    for (std::size_t i = 0; i < n; ++i) {
      idle_chunk* c = static_cast<idle_chunk*>(items[i]);
      c->next = idle_;
      idle_ = c;
    }
  }

  // The process's cache of these chunks, made on the first call and never
  // destroyed; null only when no memory could be had for it.
  static thread_cache<chunk_heap>* cache() noexcept {
    // Constant-initialised: no guard, and usable from any static destructor.
    static std::atomic<thread_cache<chunk_heap>*> the_cache{nullptr};
    // acquire: pairs with the exchange below; the cache is seen constructed.
    thread_cache<chunk_heap>* current = the_cache.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    chunk_heap* heap = new (std::nothrow) chunk_heap();
    thread_cache<chunk_heap>* made =
        heap != nullptr ? new (std::nothrow) thread_cache<chunk_heap>(*heap) : nullptr;
    if (made == nullptr) {
      delete heap;
      return nullptr;
    }
    // As for the buffers' cache (cache_of): empty magazines enough for the
    // depot's bound of full ones and a few dozen threads.
    made->reserve_magazines(2 * magazine_depot::bound + 64);
    // acq_rel on success publishes it; acquire on failure shows the winner's.
    if (the_cache.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
      return made;
    delete made;  // nobody else has seen it
    delete heap;
    return current;
  }

 private:
  struct idle_chunk {
    idle_chunk* next;
  };
  void* pop_one() noexcept {
    brief_lock<boost::mutex> lock(mutex_);
    idle_chunk* c = idle_;
    if (c != nullptr) idle_ = c->next;
    return c;
  }

  boost::mutex mutex_;
  idle_chunk* idle_ = nullptr;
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
