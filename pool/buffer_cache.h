// buffer_cache<T>: the per-thread cache of idle element memory in front of
// one pool<T> (thread_cache.h), and the elements made in it: a buffer is
// made and dropped, usually, without any lock.
//
// Memory in the cache is memory the pool has lent (it stays on busy_list and
// counts in lent()) whose element has been destroyed; cached() counts it, so
// lent() - cached() is what is really in use. The pool itself is unchanged;
// the cache only takes memory from it and gives it back, in batches. Rings
// of spare memory that owners keep in front of the cache (buffer_ring.h)
// are listed here while they exist, and cached() counts what they hold too.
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
#include <cstdint>
#include <new>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/owned_buffer.h"
#include "pool/pool.h"
#include "pool/thread_cache.h"

namespace virelo {

// What one ring in front of a cache holds (buffer_ring.h): its two counts,
// each on the cache line of the one side that writes it, and its links in
// the cache's list of rings (under the list's mutex).
class ring_tally {
 public:
  // Any thread: pieces the ring holds now. Relaxed: a snapshot, as the
  // magazines' counts are (thread_cache.h).
  std::size_t held() const noexcept {
    return static_cast<uint32_t>(put_.load(std::memory_order_relaxed) -
                                 taken_.load(std::memory_order_relaxed));
  }

  ring_tally* next_ring = nullptr;
  ring_tally* prev_ring = nullptr;

 protected:
  ring_tally() = default;
  ~ring_tally() = default;
  // The producer's line: pieces ever put, and its last view of taken_.
  alignas(64) std::atomic<uint32_t> put_{0};
  uint32_t taken_seen_ = 0;
  // The consumer's line: pieces ever taken, and its last view of put_.
  alignas(64) std::atomic<uint32_t> taken_{0};
  uint32_t put_seen_ = 0;
};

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

  // Keeps memory whose element is already destroyed, as destroy() does
  // after the destructor: a ring's spare memory going back (buffer_ring.h).
  void give_memory(void* p) noexcept { memory_.give(p); }

  // Pieces of memory held idle by this cache and the rings in front of it:
  // lent by the pool, not in use.
  std::size_t cached() {
    std::size_t total = memory_.cached();
    const boost::lock_guard<boost::mutex> lock(rings_mutex_);
    for (const ring_tally* r = rings_; r != nullptr; r = r->next_ring) total += r->held();
    return total;
  }

  // Any thread: a ring starts or stops keeping memory of this cache. Once
  // detached, a ring holds none.
  void attach(ring_tally* r) {
    const boost::lock_guard<boost::mutex> lock(rings_mutex_);
    r->prev_ring = nullptr;
    r->next_ring = rings_;
    if (rings_ != nullptr) rings_->prev_ring = r;
    rings_ = r;
  }
  void detach(ring_tally* r) {
    const boost::lock_guard<boost::mutex> lock(rings_mutex_);
    if (r->prev_ring != nullptr) r->prev_ring->next_ring = r->next_ring;
    else rings_ = r->next_ring;
    if (r->next_ring != nullptr) r->next_ring->prev_ring = r->prev_ring;
    r->next_ring = r->prev_ring = nullptr;
  }

  // Gives this thread's idle memory back to the pool now.
  void flush_this_thread() noexcept { memory_.flush_this_thread(); }

  // See thread_cache::reserve_magazines.
  void reserve_magazines(std::size_t n) noexcept { memory_.reserve_magazines(n); }

 private:
  thread_cache<pool<T>> memory_;
  // Held only to change or read the list: never on the block's path.
  boost::mutex rings_mutex_;
  ring_tally* rings_ = nullptr;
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
