// buffer_cache<T>: a per-thread cache of idle element memory in front of one
// pool<T>, so that making and dropping a buffer usually takes no lock at all.
//
// Memory in a cache is memory the pool has lent (it stays on busy_list and
// counts in lent()) whose element has been destroyed. cached() counts it, so
// lent() - cached() is what is really in use. The pool itself is unchanged;
// the cache only takes memory from it and gives it back, in batches.
//
// Where memory comes from, in this order (create):
//   1. the thread's two magazines (magazine_depot.h), no lock;
//   2. a full magazine from the depot, traded for an empty one;
//   3. up to one magazine's worth of idle memory from the pool at once
//      (pool<T>::alloc_batch);
//   4. the pool's create, which takes fresh memory from the heap. Only when
//      that fails too is the result null.
// Where it goes (destroy, the release action of a shared_buffer): the
// element is destroyed, then its memory goes to the thread's magazines; two
// full magazines trade one with the depot for an empty one; a depot that
// holds its bound of full magazines sends the thread's older magazine back
// to the pool at once (pool<T>::free_batch), deepest first, so that the
// most recently used memory is lent again first, as the pool's own order
// would have it.
//
// A thread's magazines go back to the pool when the thread ends. Windows
// keeps no per-thread magazines (mingw-w64 runs a thread_local's destructor
// after the thread's storage is gone, see control_block_allocator.h): there
// create and destroy go straight to the pool, and cached() is 0.
//
// Concurrency contract:
// - create, destroy and cached may run on any thread at once. A thread's
//   magazines are touched by that thread alone; magazines change hands only
//   through the depot's mutex, and memory goes to and from the pool only
//   under the pool's mutexes, so each hand-over also orders the memory's
//   earlier use before its next.
// - Lock order: no lock of the cache is held while the pool's are taken, or
//   the other way round; the depot's mutex and the list of threads' mutex
//   are each held alone. destroy may therefore run under the caller's own
//   locks, as the pool's destroy may.
// - cached() adds up counts that their owners publish with relaxed stores:
//   exact whenever no thread is changing its magazines (a test that has
//   joined its threads), a snapshot otherwise.
// - A cache must outlive every buffer made through it, and every thread that
//   used it, but the one that destroys it, must have ended before it is
//   destroyed. The module's cache, like its pool, is never destroyed
//   (audio_cache.h).
#ifndef VX_DIVA_POOL_BUFFER_CACHE_H
#define VX_DIVA_POOL_BUFFER_CACHE_H

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/magazine_depot.h"
#include "pool/pool.h"

namespace virelo {

template <typename T>
class buffer_cache {
 public:
  explicit buffer_cache(pool<T>& owner) : owner_(owner) {}
  buffer_cache(const buffer_cache&) = delete;
  buffer_cache& operator=(const buffer_cache&) = delete;
  // Gives this thread's magazines and the depot's back to the pool.
  ~buffer_cache();

  pool<T>& owner() noexcept { return owner_; }

  // A newly constructed T in memory of the pool, or null when none could be
  // had from the cache, the depot or the pool.
  T* create();

  // Destroys the element (an exception from its destructor is swallowed)
  // and keeps its memory for the next create on this thread.
  void destroy(T* p) noexcept;

  // Pieces of memory held idle by this cache: lent by the pool, not in use.
  std::size_t cached();

  // Gives this thread's idle memory back to the pool now.
  void flush_this_thread() noexcept;

  // Makes up to n empty magazines for the depot now, so that a busy process
  // does not have to make them later, inside a release. Stops early without
  // memory, or at the depot's bound of empty magazines.
  void reserve_magazines(std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
      magazine* m = new (std::nothrow) magazine();
      if (m == nullptr) return;
      if (!depot_.put_empty(m)) {
        delete m;
        return;
      }
    }
  }

 private:
  struct thread_state;
  static void* take(thread_state& t, pool<T>& owner);
  static bool put(thread_state& t, pool<T>& owner, void* item);
  static bool adopt(thread_state& t, buffer_cache* cache) noexcept;
  static void spill(thread_state& t, magazine* m, pool<T>& owner);
  static void publish(thread_state& t) noexcept {
    // relaxed: read only by cached(), whose figure is a snapshot.
    t.held.store(t.loaded->count + t.previous->count, std::memory_order_relaxed);
  }

  // What one thread holds. Trivially destructible and constant-initialised,
  // so that reading it costs no guard; exit_hook gives it back.
  struct thread_state {
    std::atomic<buffer_cache*> cache{nullptr};  // whose memory the magazines hold
    magazine* loaded = nullptr;                 // taken from and put into first
    magazine* previous = nullptr;
    std::atomic<std::size_t> held{0};           // loaded->count + previous->count
    buffer_cache* magazines_from = nullptr;     // whose depot the magazines came from
    thread_state* next_thread = nullptr;        // in the list of threads
    thread_state* prev_thread = nullptr;
    bool listed = false;                        // under threads().mutex
    bool gone = false;                          // the thread is ending
  };
  // Its destructor runs when the thread ends; armed on first use.
  struct exit_hook {
    bool armed = false;
    ~exit_hook() {
      if (armed) thread_ended(state);
    }
  };
  static void thread_ended(thread_state& t) noexcept;

  // The threads whose magazines may hold memory of some cache of T; made on
  // first use and never destroyed.
  struct thread_list {
    boost::mutex mutex;
    thread_state* head = nullptr;
  };
  static thread_list& threads() {
    static thread_list* const list = new thread_list();
    return *list;
  }

  pool<T>& owner_;
  magazine_depot depot_;

  // Defined, and used, only where threads keep magazines.
  static thread_local thread_state state;
  static thread_local exit_hook hook;
};

#if !defined(_WIN32)
template <typename T>
thread_local typename buffer_cache<T>::thread_state buffer_cache<T>::state;
template <typename T>
thread_local typename buffer_cache<T>::exit_hook buffer_cache<T>::hook;
#endif

template <typename T>
T* buffer_cache<T>::create() {
#if defined(_WIN32)
  return owner_.create();
#else
  thread_state& t = state;
  void* item = nullptr;
  if (t.cache.load(std::memory_order_relaxed) == this || adopt(t, this)) item = take(t, owner_);
  // Nothing idle anywhere: fresh memory from the heap, or null.
  if (item == nullptr) return owner_.create();
  return new (item) T;
#endif
}

template <typename T>
void buffer_cache<T>::destroy(T* p) noexcept {
  try {
    p->~T();
  } catch (...) {
    // As in the pool's destroy: the memory is kept whatever the destructor
    // did; the release action that calls this must not fail.
  }
#if !defined(_WIN32)
  thread_state& t = state;
  if ((t.cache.load(std::memory_order_relaxed) == this || adopt(t, this)) && put(t, owner_, p))
    return;
#endif
  // No magazine for it on this thread: straight back to the pool. Memory the
  // pool did not lend raises its error here, which ends the process, as it
  // would in the pool's destroy.
  owner_.free(p);
}

// The thread's magazines start holding memory of cache: only when they hold
// none of another cache's, and not while the thread ends. The first time,
// the magazines are made and the thread is listed.
template <typename T>
bool buffer_cache<T>::adopt(thread_state& t, buffer_cache* cache) noexcept {
#if defined(_WIN32)
  (void)t;
  (void)cache;
  return false;
#else
  if (t.gone || t.held.load(std::memory_order_relaxed) != 0) return false;
  if (t.loaded == nullptr) {
    // Empty magazines that ended threads left in the depot first.
    magazine* a = cache->depot_.take_empty();
    if (a == nullptr) a = new (std::nothrow) magazine();
    magazine* b = a == nullptr ? nullptr : cache->depot_.take_empty();
    if (a != nullptr && b == nullptr) b = new (std::nothrow) magazine();
    if (b == nullptr) {
      if (a != nullptr && !cache->depot_.put_empty(a)) delete a;
      return false;
    }
    t.loaded = a;
    t.previous = b;
    t.magazines_from = cache;
    hook.armed = true;  // registers the thread-exit destructor
  }
  thread_list& list = threads();
  boost::lock_guard<boost::mutex> lock(list.mutex);
  if (!t.listed) {
    t.next_thread = list.head;
    t.prev_thread = nullptr;
    if (list.head != nullptr) list.head->prev_thread = &t;
    list.head = &t;
    t.listed = true;
  }
  // relaxed: only this thread writes it; cached() reads it under the list's
  // mutex, which this store is made under too.
  t.cache.store(cache, std::memory_order_relaxed);
  return true;
#endif
}

template <typename T>
void* buffer_cache<T>::take(thread_state& t, pool<T>& owner) {
  if (t.loaded->empty()) {
    if (!t.previous->empty()) {
      std::swap(t.loaded, t.previous);
    } else {
      // Both empty: a full magazine from the depot for the older empty one,
      // else one magazine's worth of idle memory from the pool.
      buffer_cache* cache = t.cache.load(std::memory_order_relaxed);
      magazine* left = nullptr;
      magazine* full = cache->depot_.trade_empty(t.previous, &left);
      if (full != nullptr) {
        delete left;  // the depot had its bound of empty magazines
        t.previous = t.loaded;
        t.loaded = full;
      } else {
        t.loaded->count = owner.alloc_batch(t.loaded->items, magazine::capacity);
        if (t.loaded->empty()) return nullptr;
      }
    }
  }
  void* item = t.loaded->pop();
  publish(t);
  return item;
}

template <typename T>
bool buffer_cache<T>::put(thread_state& t, pool<T>& owner, void* item) {
  if (t.loaded->full()) {
    if (!t.previous->full()) {
      std::swap(t.loaded, t.previous);
    } else {
      // Both full: the older one goes to the depot for an empty one. With no
      // empty one there, a new one is made; with the depot at its bound, or
      // no memory for a new magazine, the older one goes back to the pool.
      buffer_cache* cache = t.cache.load(std::memory_order_relaxed);
      bool at_bound = false;
      magazine* empty = cache->depot_.trade_full(t.previous, &at_bound);
      if (empty == nullptr && !at_bound) {
        empty = new (std::nothrow) magazine();
        if (empty != nullptr && !cache->depot_.put_full(t.previous)) {
          delete empty;
          empty = nullptr;
        }
      }
      if (empty == nullptr) {
        spill(t, t.previous, owner);
        empty = t.previous;
      }
      t.previous = t.loaded;
      t.loaded = empty;
    }
  }
  t.loaded->push(item);
  publish(t);
  return true;
}

// Deepest first, so that the top of the magazine, its most recently freed
// memory, ends at the head of the pool's free_list.
template <typename T>
void buffer_cache<T>::spill(thread_state& t, magazine* m, pool<T>& owner) {
  owner.free_batch(m->items, m->count);
  m->count = 0;
  publish(t);
}

template <typename T>
void buffer_cache<T>::flush_this_thread() noexcept {
#if !defined(_WIN32)
  thread_state& t = state;
  if (t.loaded == nullptr || t.cache.load(std::memory_order_relaxed) != this) return;
  // The older magazine first: the loaded one holds the most recent memory.
  spill(t, t.previous, owner_);
  spill(t, t.loaded, owner_);
#endif
}

template <typename T>
void buffer_cache<T>::thread_ended(thread_state& t) noexcept {
  buffer_cache* cache = t.cache.load(std::memory_order_relaxed);
  if (cache != nullptr && t.held.load(std::memory_order_relaxed) != 0) {
    spill(t, t.previous, cache->owner_);
    spill(t, t.loaded, cache->owner_);
  }
  {
    thread_list& list = threads();
    boost::lock_guard<boost::mutex> lock(list.mutex);
    if (t.listed) {
      if (t.prev_thread != nullptr) t.prev_thread->next_thread = t.next_thread;
      else list.head = t.next_thread;
      if (t.next_thread != nullptr) t.next_thread->prev_thread = t.prev_thread;
      t.listed = false;
    }
    t.cache.store(nullptr, std::memory_order_relaxed);
  }
  // The empty magazines go to the depot they came from while its cache is
  // still in use by this thread; otherwise, and beyond its bound, they are
  // freed.
  for (magazine* m : {t.loaded, t.previous}) {
    if (m == nullptr) continue;
    if (cache == nullptr || cache != t.magazines_from || !cache->depot_.put_empty(m)) delete m;
  }
  t.loaded = nullptr;
  t.previous = nullptr;
  t.gone = true;  // releases made later on this thread go to the pool
}

template <typename T>
std::size_t buffer_cache<T>::cached() {
  std::size_t total = depot_.items();
  thread_list& list = threads();
  boost::lock_guard<boost::mutex> lock(list.mutex);
  for (const thread_state* t = list.head; t != nullptr; t = t->next_thread) {
    // relaxed: see publish().
    if (t->cache.load(std::memory_order_relaxed) == this)
      total += t->held.load(std::memory_order_relaxed);
  }
  return total;
}

template <typename T>
buffer_cache<T>::~buffer_cache() {
  flush_this_thread();
#if !defined(_WIN32)
  // This thread keeps its (empty) magazines, but no longer names this cache.
  thread_state& t = state;
  if (t.cache.load(std::memory_order_relaxed) == this) {
    thread_list& list = threads();
    boost::lock_guard<boost::mutex> lock(list.mutex);
    t.cache.store(nullptr, std::memory_order_relaxed);
  }
  if (t.magazines_from == this) t.magazines_from = nullptr;
#endif
  while (magazine* full = depot_.take_full()) {
    owner_.free_batch(full->items, full->count);
    delete full;
  }
}

}  // namespace virelo

#endif
