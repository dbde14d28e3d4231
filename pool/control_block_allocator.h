// The allocator that a shared_buffer's bookkeeping (the shared pointer's
// control block: counts, release action, allocator) is made with, so that
// making and dropping a reference allocates nothing from the heap once the
// process has warmed up.
//
// The control block cannot live in the buffer's own pooled memory: the
// shared pointer frees it after the release action has already given that
// memory back to its pool, where another thread may have taken it again.
// So control blocks are recycled on their own, as fixed-size chunks:
// - each thread keeps a small cache of idle chunks, used without any lock;
// - a cache that grows past its limit hands a batch of chunks to a
//   process-wide depot, and an empty cache takes one batch back from it, so
//   the depot's mutex is taken once per batch, not once per reference. This
//   is what keeps references made on the application threads and dropped on
//   the board's event thread from allocating in steady state;
// - only when the depot is empty too is a new chunk taken from the heap.
// Chunks are never given back to the heap: they stay for the process.
//
// Concurrency contract: allocate and deallocate may run on any thread at
// once. A thread's cache is touched by that thread alone. The depot is
// guarded by its mutex, which is held alone, for O(1) work, and never
// around a call out; chunks pass between threads only through it, so the
// mutex also orders what one thread wrote into a chunk before another
// reuses it. When a thread ends, its cache goes to the depot; a chunk freed
// on that thread after that (by other objects' thread-exit destructors)
// goes straight to the depot.
#ifndef VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H
#define VX_DIVA_POOL_CONTROL_BLOCK_ALLOCATOR_H

#include <cstddef>
#include <new>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/pool_testing.h"

namespace virelo {

// What an idle chunk holds: its link in a chain of idle chunks and, in the
// first chunk of a batch, the link to the next batch and the batch's length.
struct idle_chunk {
  idle_chunk* next;
  idle_chunk* next_batch;
  std::size_t count;
};

// The idle chunks of one size that no thread holds, as a stack of batches.
// Made on first use and never destroyed: chunks may come back until the
// process ends, also from other objects' static destructors.
class chunk_depot {
 public:
  chunk_depot() : batches(nullptr) {}

  // Takes a chain of count chunks, linked through next.
  void put(idle_chunk* head, std::size_t count) {
    head->count = count;
    boost::lock_guard<boost::mutex> lock(mutex);
    head->next_batch = batches;
    batches = head;
  }

  // One batch (its length in count), or null when the depot is empty.
  idle_chunk* take(std::size_t& count) {
    boost::lock_guard<boost::mutex> lock(mutex);
    idle_chunk* head = batches;
    if (head == nullptr) return nullptr;
    batches = head->next_batch;
    count = head->count;
    return head;
  }

 private:
  boost::mutex mutex;
  idle_chunk* batches;
};

// The chunks of Size bytes and Align alignment.
template <std::size_t Size, std::size_t Align>
class chunk_recycler {
 public:
  static_assert(Size >= sizeof(idle_chunk), "an idle chunk holds its links");

#if defined(_WIN32)
  // No per-thread caches on Windows: with mingw-w64's emulated TLS a
  // thread_local's destructor runs after the thread's TLS storage has been
  // freed, so ~local_cache would read and write freed memory (heap
  // corruption under the concurrency tests). Every chunk goes through the
  // depot one at a time instead, as on a thread whose cache is gone.
  static void* allocate() { return from_depot_alone(); }

  static void deallocate(void* p) noexcept {
    idle_chunk* chunk = static_cast<idle_chunk*>(p);
    chunk->next = nullptr;
    depot().put(chunk, 1);
  }
#else
  static void* allocate() {
    if (cache_gone) return from_depot_alone();
    local_cache& c = cache;
    if (c.head == nullptr && !c.refill()) return fresh_chunk();
    idle_chunk* chunk = c.head;
    c.head = chunk->next;
    --c.count;
    return chunk;
  }

  static void deallocate(void* p) noexcept {
    idle_chunk* chunk = static_cast<idle_chunk*>(p);
    if (cache_gone) {
      chunk->next = nullptr;
      depot().put(chunk, 1);
      return;
    }
    local_cache& c = cache;
    chunk->next = c.head;
    c.head = chunk;
    if (++c.count >= 2 * batch_size) c.spill();
  }
#endif

 private:
  // Chunks moved to or from the depot at once; a cache holds at most twice
  // as many.
  static constexpr std::size_t batch_size = 32;

  struct local_cache {
    idle_chunk* head;
    std::size_t count;

    // Hands the batch_size chunks at the head to the depot.
    void spill() {
      idle_chunk* first = head;
      idle_chunk* last = head;
      for (std::size_t i = 1; i < batch_size; ++i) last = last->next;
      head = last->next;
      count -= batch_size;
      last->next = nullptr;
      depot().put(first, batch_size);
    }

    bool refill() {
      head = depot().take(count);
      return head != nullptr;
    }

    ~local_cache() {
      if (head != nullptr) depot().put(head, count);
      head = nullptr;
      count = 0;
      cache_gone = true;
    }
  };

  static chunk_depot& depot() {
    static chunk_depot* const the_depot = new chunk_depot();
    return *the_depot;
  }

  static void* fresh_chunk() {
    if (Align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      return ::operator new(Size, std::align_val_t(Align), std::nothrow);
    }
    return ::operator new(Size, std::nothrow);
  }

  // For a thread whose cache is already gone: one chunk from a depot batch,
  // the rest of the batch goes back.
  static void* from_depot_alone() {
    std::size_t count = 0;
    idle_chunk* head = depot().take(count);
    if (head == nullptr) return fresh_chunk();
    if (count > 1) depot().put(head->next, count - 1);
    return head;
  }

  // Constant-initialised (no constructor runs), destroyed at thread exit.
  static thread_local local_cache cache;
  // Trivially destructible, so still readable after cache's destructor.
  static thread_local bool cache_gone;
};

template <std::size_t Size, std::size_t Align>
thread_local typename chunk_recycler<Size, Align>::local_cache chunk_recycler<Size, Align>::cache{
    nullptr, 0};

template <std::size_t Size, std::size_t Align>
thread_local bool chunk_recycler<Size, Align>::cache_gone = false;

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
    void* chunk = recycler::allocate();
    if (chunk == nullptr) throw std::bad_alloc();
    return static_cast<T*>(chunk);
  }

  void deallocate(T* p, std::size_t) noexcept { recycler::deallocate(p); }

  template <typename U>
  bool operator==(const control_block_allocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const control_block_allocator<U>&) const noexcept {
    return false;
  }

 private:
  typedef chunk_recycler<(sizeof(T) > sizeof(idle_chunk) ? sizeof(T) : sizeof(idle_chunk)),
                         alignof(T)>
      recycler;
};

}  // namespace virelo

#endif
