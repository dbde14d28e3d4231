// buffer_cache<T>: the per-thread cache of idle element memory in front of
// one pool<T> (thread_cache.h), and the elements made in it: a buffer is
// made and dropped, usually, without any lock.
//
// Memory in the cache is memory the pool has lent (it stays on busy_list and
// counts in lent()) whose element has been destroyed; cached() counts it, so
// lent() - cached() is what is really in use. The pool itself is unchanged;
// the cache only takes memory from it and gives it back, in batches.
//
// Two ways to use it:
// - make(): a buffer with its one owner (owned_buffer.h), which gives it
//   back here when it is dropped, on whatever thread. Sets the buffer's
//   home. It does not warm the buffer's memory: prefetching, for writing,
//   the buffer that the thread's next make returns measured slower (pool_bench
//   handover, 10 to 25 %), and prefetching the buffer made just before its
//   copy within the noise (audio_bench, pool_bench; bench/pool/prefetch.h
//   has the hint they measure).
// - create() and destroy(): the raw element, for callers that keep it
//   themselves (tests, benchmarks).
//
// Concurrency contract: that of thread_cache.h. create, make and destroy
// may run on any thread at once, destroy under the caller's own locks; a
// cache must outlive every buffer made through it, and every thread that
// used it but the one that destroys it must have ended before it goes. The
// module's cache, like its pool, is never destroyed (cache_of below).
#ifndef VX_DIVA_POOL_BUFFER_CACHE_H
#define VX_DIVA_POOL_BUFFER_CACHE_H

#include <atomic>
#include <cstddef>
#include <new>

#include "pool/owned_buffer.h"
#include "pool/pool.h"
#include "pool/thread_cache.h"

namespace virelo {

template <typename T>
class buffer_cache {
 public:
  explicit buffer_cache(pool<T>& owner) : memory_(owner) {}
  buffer_cache(const buffer_cache&) = delete;
  buffer_cache& operator=(const buffer_cache&) = delete;
  // Gives this thread's magazines and the depot's back to the pool.
  ~buffer_cache() = default;

  pool<T>& owner() noexcept { return memory_.source(); }

  // A newly constructed T with its owner, or an empty owner when no memory
  // could be had from the cache, the depot or the pool. T must be a buffer
  // (buffer.h): its home is set to this cache.
  owned_buffer<T> make() {
    void* memory = memory_.take();
    if (memory == nullptr) return owned_buffer<T>();
    T* item = new (memory) T;
    item->home = this;
    return owned_buffer<T>(item);
  }

  // A newly constructed T in memory of the pool, or null when none could be
  // had from the cache, the depot or the pool.
  T* create() {
    void* memory = memory_.take();
    return memory != nullptr ? new (memory) T : nullptr;
  }

  // Destroys the element (an exception from its destructor is swallowed)
  // and keeps its memory for the next create or make on this thread.
  void destroy(T* p) noexcept {
    try {
      p->~T();
    } catch (...) {
      // As in the pool's destroy: the memory is kept whatever the destructor
      // did; the owner that calls this must not fail.
    }
    memory_.give(p);
  }

  // Pieces of memory held idle by this cache: lent by the pool, not in use.
  std::size_t cached() { return memory_.cached(); }

  // Gives this thread's idle memory back to the pool now.
  void flush_this_thread() noexcept { memory_.flush_this_thread(); }

  // See thread_cache::reserve_magazines.
  void reserve_magazines(std::size_t n) noexcept { memory_.reserve_magazines(n); }

 private:
  thread_cache<pool<T>> memory_;
};

// The process's cache in front of pool p, made on the first call for that
// element type and never destroyed, so that an owner may give its buffer
// back on any thread at any time, also from other objects' static
// destructors. Null when no memory can be had for it, or when p is not the
// pool it was made for (a registry that released its pools was asked for a
// new one): the caller then does without.
//
// Concurrency: any thread at once; concurrent first calls agree on one
// cache.
template <typename T>
buffer_cache<T>* cache_of(pool<T>* p) {
  // Constant-initialised and never destroyed (see above).
  static std::atomic<buffer_cache<T>*> the_cache{nullptr};
  // acquire: a caller that finds the cache also sees it constructed (pairs
  // with the exchange below).
  buffer_cache<T>* current = the_cache.load(std::memory_order_acquire);
  if (current == nullptr) {
    if (p == nullptr) return nullptr;
    buffer_cache<T>* made = new (std::nothrow) buffer_cache<T>(*p);
    if (made == nullptr) return nullptr;
    // Enough empty magazines for the depot's bound of full ones and the
    // two of each of a few dozen threads (about 50 KB), so that the flow of
    // buffers between threads seldom has to make one.
    made->reserve_magazines(2 * magazine_depot::bound + 64);
    // acq_rel on success publishes the new cache; acquire on failure makes
    // the winner's construction visible. The loser's cache was never seen.
    if (the_cache.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      current = made;
    } else {
      delete made;
    }
  }
  return &current->owner() == p ? current : nullptr;
}

}  // namespace virelo

#endif
