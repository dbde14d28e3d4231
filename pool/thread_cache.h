// thread_cache<Source>: per-thread magazines of idle memory in front of one
// source of fixed-size pieces of memory, so that taking a piece and giving
// it back usually takes no lock at all. The one per-thread cache of the
// module: the buffer cache (buffer_cache.h) puts it in front of a pool.
//
// A Source lends and takes back pieces of one size:
//   void* alloc()                              one piece, null when none
//   std::size_t alloc_batch(void** items, n)   up to n idle pieces, no fresh
//                                              memory; items[k - 1] is the
//                                              one to lend first
//   void free(void* p)                         one piece back
//   void free_batch(void* const* items, n)     n pieces back, items[n - 1]
//                                              to be lent again first
// pool<T> is one; a free that the source refuses (memory it did not lend)
// ends the process here, since give() must not fail.
//
// Memory in a cache is memory the source has lent whose use has ended.
// cached() counts it, so for a pool lent() - cached() is what is in use.
//
// Where memory comes from, in this order (take):
//   1. the thread's two magazines (magazine_depot.h), no lock;
//   2. a full magazine from the depot, traded for an empty one;
//   3. up to one magazine's worth of idle memory from the source at once
//      (alloc_batch);
//   4. the source's alloc, which may take fresh memory from the heap. Only
//      when that fails too is the result null.
// Where it goes (give): to the thread's magazines; two full magazines trade
// one with the depot for an empty one; a depot that holds its bound of full
// magazines sends the thread's older magazine back to the source at once
// (free_batch), deepest first, so that the most recently used memory is lent
// again first, as a pool's own order would have it.
//
// A thread's magazines go back to the source when the thread ends; what the
// thread gives after that (other objects' thread-exit destructors) goes
// straight to the source. Windows keeps no per-thread magazines (mingw-w64
// runs a thread_local's destructor after the thread's storage is gone): there
// take and give go straight to the source, and cached() is 0.
//
// Thread-local storage: each operation looks its thread's state up once
// (this_thread(), which hides from the compiler where the address came from)
// and passes the reference down; the state is constant-initialised and
// trivially destructible, so that the look-up needs no guard, and only a
// thread's first use touches the second thread_local (the exit hook). The
// module is built with the initial-exec model on Linux (CMakeLists.txt), so
// the look-up is one load from the thread pointer: its thread-locals, about
// a hundred bytes in all, fit the surplus that glibc keeps in every thread's
// static TLS block for modules opened later with dlopen (512 bytes by
// default). Under the general dynamic model, as elsewhere, each look-up is a
// __tls_get_addr call, which is why it is made only once.
//
// Concurrency contract:
// - take, give and cached may run on any thread at once. A thread's
//   magazines are touched by that thread alone; magazines change hands only
//   through the depot's mutex, and memory goes to and from the source only
//   under the source's own synchronisation, so each hand-over also orders
//   the memory's earlier use before its next.
// - Lock order: no lock of the cache is held while the source's are taken,
//   or the other way round; the depot's mutex and the list of threads' mutex
//   are each held alone. give may therefore run under the caller's own
//   locks, as a pool's destroy may.
// - cached() adds up counts that their owners publish with relaxed stores:
//   exact whenever no thread is changing its magazines (a test that has
//   joined its threads), a snapshot otherwise.
// - A cache must outlive every piece taken through it, and every thread that
//   used it, but the one that destroys it, must have ended before it is
//   destroyed. The module's caches are never destroyed.
// - A thread's magazines hold memory of one cache of a Source type at a
//   time; memory of another cache of the same type goes straight to its
//   source on that thread until the first cache's memory has left it.
#ifndef VX_DIVA_POOL_THREAD_CACHE_H
#define VX_DIVA_POOL_THREAD_CACHE_H

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/magazine_depot.h"

namespace virelo {

template <typename Source>
class thread_cache {
 public:
  explicit thread_cache(Source& source) : source_(source) {}
  thread_cache(const thread_cache&) = delete;
  thread_cache& operator=(const thread_cache&) = delete;
  // Gives this thread's magazines and the depot's back to the source.
  ~thread_cache();

  Source& source() noexcept { return source_; }

  // One piece of memory, from the cache, the depot or the source; null when
  // none of them has one.
  void* take();

  // Keeps the piece for the next take on this thread; its use has ended.
  void give(void* p) noexcept;

  // Pieces of memory held idle by this cache: lent by the source, not in use.
  std::size_t cached();

  // Gives this thread's idle memory back to the source now.
  void flush_this_thread() noexcept;

  // Makes up to n empty magazines for the depot now, so that a busy process
  // does not have to make them later, inside a give. Stops early without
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
  static void* take_from(thread_state& t, Source& source);
  static void put(thread_state& t, Source& source, void* item);
  static bool adopt(thread_state& t, thread_cache* cache) noexcept;
  static void spill(thread_state& t, magazine* m, Source& source);
  static void publish(thread_state& t) noexcept {
    // relaxed: read only by cached(), whose figure is a snapshot.
    t.held.store(t.loaded->count + t.previous->count, std::memory_order_relaxed);
  }
  // This thread's state, its address computed once for the caller. The
  // empty asm makes the pointer opaque: the compiler can no longer tell it
  // is the thread_local's address, so it keeps it instead of computing it
  // again after every call and atomic.
  static thread_state& this_thread() noexcept {
    thread_state* t = &state;
#if defined(__GNUC__)
    asm("" : "+r"(t));
#endif
    return *t;
  }
  bool mine(thread_state& t) noexcept {
    // relaxed: only this thread writes its own state's cache pointer.
    return t.cache.load(std::memory_order_relaxed) == this || adopt(t, this);
  }

  // What one thread holds. Trivially destructible and constant-initialised,
  // so that reading it costs no guard; exit_hook gives it back.
  struct thread_state {
    std::atomic<thread_cache*> cache{nullptr};  // whose memory the magazines hold
    magazine* loaded = nullptr;                 // taken from and put into first
    magazine* previous = nullptr;
    std::atomic<std::size_t> held{0};           // loaded->count + previous->count
    thread_cache* magazines_from = nullptr;     // whose depot the magazines came from
    thread_state* next_thread = nullptr;        // in the list of threads
    thread_state* prev_thread = nullptr;
    bool listed = false;                        // under threads().mutex
    bool gone = false;                          // the thread is ending
  };
  // Its destructor runs when the thread ends; armed on first use.
  struct exit_hook {
    bool armed = false;
    ~exit_hook() {
      if (armed) thread_ended(this_thread());
    }
  };
  static void thread_ended(thread_state& t) noexcept;

  // The threads whose magazines may hold memory of some cache of this
  // Source type; made on first use and never destroyed.
  struct thread_list {
    boost::mutex mutex;
    thread_state* head = nullptr;
  };
  static thread_list& threads() {
    static thread_list* const list = new thread_list();
    return *list;
  }

  Source& source_;
  // On a line apart from source_, which every take and give reads: the
  // depot's mutex changes with every magazine trade.
  alignas(64) magazine_depot depot_;

  // Defined, and used, only where threads keep magazines.
  static thread_local thread_state state;
  static thread_local exit_hook hook;
};

#if !defined(_WIN32)
template <typename Source>
thread_local typename thread_cache<Source>::thread_state thread_cache<Source>::state;
template <typename Source>
thread_local typename thread_cache<Source>::exit_hook thread_cache<Source>::hook;
#endif

template <typename Source>
void* thread_cache<Source>::take() {
#if defined(_WIN32)
  return source_.alloc();
#else
  thread_state& t = this_thread();  // the one look-up of this operation
  void* item = mine(t) ? take_from(t, source_) : nullptr;
  // Nothing idle anywhere: fresh memory from the source, or null.
  return item != nullptr ? item : source_.alloc();
#endif
}

template <typename Source>
void thread_cache<Source>::give(void* p) noexcept {
#if !defined(_WIN32)
  thread_state& t = this_thread();  // the one look-up of this operation
  if (mine(t)) {
    put(t, source_, p);
    return;
  }
#endif
  // No magazine for it on this thread: straight back to the source. Memory
  // the source did not lend raises its error here, which ends the process,
  // as it would in a pool's destroy.
  source_.free(p);
}

// The thread's magazines start holding memory of cache: only when they hold
// none of another cache's, and not while the thread ends. The first time,
// the magazines are made and the thread is listed.
template <typename Source>
bool thread_cache<Source>::adopt(thread_state& t, thread_cache* cache) noexcept {
#if defined(_WIN32)
  (void)t;
  (void)cache;
  return false;
#else
  // relaxed: this thread's own count.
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

template <typename Source>
void* thread_cache<Source>::take_from(thread_state& t, Source& source) {
  if (t.loaded->empty()) {
    if (!t.previous->empty()) {
      std::swap(t.loaded, t.previous);
    } else {
      // Both empty: a full magazine from the depot for the older empty one,
      // else one magazine's worth of idle memory from the source.
      thread_cache* cache = t.cache.load(std::memory_order_relaxed);
      magazine* left = nullptr;
      magazine* full = cache->depot_.trade_empty(t.previous, &left);
      if (full != nullptr) {
        delete left;  // the depot had its bound of empty magazines
        t.previous = t.loaded;
        t.loaded = full;
      } else {
        t.loaded->count = source.alloc_batch(t.loaded->items, magazine::capacity);
        if (t.loaded->empty()) return nullptr;
      }
    }
  }
  void* item = t.loaded->pop();
  publish(t);
  return item;
}

template <typename Source>
void thread_cache<Source>::put(thread_state& t, Source& source, void* item) {
  if (t.loaded->full()) {
    if (!t.previous->full()) {
      std::swap(t.loaded, t.previous);
    } else {
      // Both full: the older one goes to the depot for an empty one. With no
      // empty one there, a new one is made; with the depot at its bound, or
      // no memory for a new magazine, the older one goes back to the source.
      thread_cache* cache = t.cache.load(std::memory_order_relaxed);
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
        spill(t, t.previous, source);
        empty = t.previous;
      }
      t.previous = t.loaded;
      t.loaded = empty;
    }
  }
  t.loaded->push(item);
  publish(t);
}

// Deepest first, so that the top of the magazine, its most recently given
// memory, ends where the source lends first.
template <typename Source>
void thread_cache<Source>::spill(thread_state& t, magazine* m, Source& source) {
  source.free_batch(m->items, m->count);
  m->count = 0;
  publish(t);
}

template <typename Source>
void thread_cache<Source>::flush_this_thread() noexcept {
#if !defined(_WIN32)
  thread_state& t = this_thread();
  if (t.loaded == nullptr || t.cache.load(std::memory_order_relaxed) != this) return;
  // The older magazine first: the loaded one holds the most recent memory.
  spill(t, t.previous, source_);
  spill(t, t.loaded, source_);
#endif
}

template <typename Source>
void thread_cache<Source>::thread_ended(thread_state& t) noexcept {
  thread_cache* cache = t.cache.load(std::memory_order_relaxed);
  if (cache != nullptr && t.held.load(std::memory_order_relaxed) != 0) {
    spill(t, t.previous, cache->source_);
    spill(t, t.loaded, cache->source_);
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
  t.gone = true;  // what this thread gives later goes to the source
}

template <typename Source>
std::size_t thread_cache<Source>::cached() {
#if defined(_WIN32)
  return 0;  // no thread keeps magazines, and the depot never gets any
#else
  std::size_t total = depot_.items();
  thread_list& list = threads();
  boost::lock_guard<boost::mutex> lock(list.mutex);
  for (const thread_state* t = list.head; t != nullptr; t = t->next_thread) {
    // relaxed: see publish().
    if (t->cache.load(std::memory_order_relaxed) == this)
      total += t->held.load(std::memory_order_relaxed);
  }
  return total;
#endif
}

template <typename Source>
thread_cache<Source>::~thread_cache() {
  flush_this_thread();
#if !defined(_WIN32)
  // This thread keeps its (empty) magazines, but no longer names this cache.
  thread_state& t = this_thread();
  if (t.cache.load(std::memory_order_relaxed) == this) {
    thread_list& list = threads();
    boost::lock_guard<boost::mutex> lock(list.mutex);
    t.cache.store(nullptr, std::memory_order_relaxed);
  }
  if (t.magazines_from == this) t.magazines_from = nullptr;
#endif
  while (magazine* full = depot_.take_full()) {
    source_.free_batch(full->items, full->count);
    delete full;
  }
}

}  // namespace virelo

#endif
