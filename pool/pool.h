// A pool of element memory for one type T: memory is taken from the heap
// once, lent out, given back, and lent again, last in first out. Memory goes
// back to the heap only when the pool is cleared or destroyed.
//
// Concurrency contract:
// - Every operation may run on any thread, concurrently with any other
//   operation on the same pool, except clear() and destruction, which need
//   that no lent element is still in use.
// - busy_mutex guards busy_list and the node index; free_mutex guards
//   free_list. Where both are held (free, clear) busy_mutex is taken first;
//   alloc never holds both. The pool takes no other lock and calls out to no
//   code of the caller's while holding its own (the element destructor that
//   clear runs is the exception), so callers may use it under locks of their
//   own: its mutexes are always the innermost.
// - alloc looks at free_list once without free_mutex, to skip the mutex when
//   there is nothing idle; the head is an atomic so that this look is not a
//   data race. The answer is repeated under free_mutex before it is acted on.
// - Each mutex and the list head it guards sit on a cache line of their own,
//   so that a thread working on one list does not take the other list's
//   line away from the thread working there.
// - alloc_batch and free_batch move many nodes for one round trip of each
//   mutex, in the same lock order: alloc_batch takes free_mutex and then,
//   after letting it go, busy_mutex; free_batch takes busy_mutex and
//   free_mutex inside it. They serve the per-thread caches in front of the
//   pool (buffer_cache.h), which keep lent memory idle between uses.
#ifndef VX_DIVA_POOL_POOL_H
#define VX_DIVA_POOL_POOL_H

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "pool/base_pool.h"
#include "pool/brief_lock.h"
#include "pool/pool_index.h"
#include "pool/pool_node.h"
#include "pool/pool_testing.h"

namespace virelo {

template <typename T>
class pool : public base_pool {
 public:
  pool() : busy_list(nullptr), lent_count(0), free_list(nullptr) {}
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // [1] clear(), then the mutexes go, free_mutex first (members are
  // destroyed in reverse order).
  ~pool() override { clear(); }

  // [0] The pool object must have been made with plain new.
  void release() override { delete this; }

  // Memory for one T, uninitialised, recorded as lent; null when no memory
  // could be had (nothing is recorded then).
  void* alloc();

  // alloc() and a T constructed in it; null when alloc() gave null.
  T* create();

  // Records lent memory as idle again; its element must already be
  // destroyed. The node is found through the index, at the same cost however
  // many buffers are lent. Memory this pool has not lent, or has already
  // taken back, raises std::runtime_error("virelo::pool::free") with the pool
  // unchanged.
  void free(void* p);

  // Destroys the element (an exception from its destructor is swallowed)
  // and then free()s its memory. What free() throws passes through.
  void destroy(T* p);

  // Destroys every lent element and gives every piece of memory back to the
  // heap. An exception from an element destructor passes through; the pool
  // has then given back that element's memory and still holds the rest.
  void clear();

  // How many pieces of memory are lent out at this moment (memory that a
  // cache in front of the pool holds idle counts as lent: the pool lent it).
  std::size_t lent();

  // Lends up to n pieces of idle memory at once; returns how many, k. They
  // are stored so that items[k - 1] is the most recently freed: a stack
  // popped from the end lends them in the pool's own order. Takes no fresh
  // memory from the heap:
  // 0 when nothing is idle. As n calls of alloc would leave the lists, for
  // one round trip of free_mutex and then one of busy_mutex.
  std::size_t alloc_batch(void** items, std::size_t n);

  // Takes back n pieces of lent memory whose elements are already destroyed,
  // items[0] first, so that items[n - 1] ends at the head of free_list and is
  // lent again first. As n calls of free would leave the lists, for one round
  // trip of busy_mutex with free_mutex inside. When any of them is not lent
  // by this pool (or appears twice), raises
  // std::runtime_error("virelo::pool::free") with the pool unchanged.
  void free_batch(void* const* items, std::size_t n);

 protected:
  alignas(64) boost::mutex busy_mutex;
  pool_node* busy_list;  // lent nodes, most recently lent first
  // Every node by its element memory; guarded by busy_mutex.
  pool_index nodes;
  // The length of busy_list; guarded by busy_mutex.
  std::size_t lent_count;
  alignas(64) boost::mutex free_mutex;
  // Idle nodes, most recently freed first. Written only under free_mutex.
  std::atomic<pool_node*> free_list;

 private:
  pool_node* take_idle();
  static pool_node* make_node();
  static void drop_node(pool_node* node);
  void push_busy(pool_node* node);
  void unlink_busy(pool_node* node);
  void push_free(pool_node* node);
};

template <typename T>
pool_node* pool<T>::take_idle() {
  // relaxed: this look only decides whether free_mutex is worth taking; a
  // stale answer costs a lock or a fresh node, never correctness.
  if (free_list.load(std::memory_order_relaxed) == nullptr) return nullptr;
  brief_lock<boost::mutex> lock(free_mutex);
  // relaxed, here and for every access under free_mutex: the mutex orders
  // them; the atomic only keeps the unlocked look above race-free.
  pool_node* head = free_list.load(std::memory_order_relaxed);
  if (head == nullptr) return nullptr;
  pool_node* next = head->next;
  free_list.store(next, std::memory_order_relaxed);
  if (next != nullptr) next->prev = nullptr;
  return head;
}

template <typename T>
pool_node* pool<T>::make_node() {
  if (pool_testing::should_fail(pool_testing::allocation::node)) return nullptr;
  pool_node* node = new (std::nothrow) pool_node();  // zero-filled
  if (node == nullptr) return nullptr;
  void* item = nullptr;
  if (!pool_testing::should_fail(pool_testing::allocation::element)) {
    if (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      item = ::operator new(sizeof(T), std::align_val_t(alignof(T)), std::nothrow);
    } else {
      item = ::operator new(sizeof(T), std::nothrow);
    }
  }
  if (item == nullptr) {
    delete node;
    return nullptr;
  }
  node->item = item;
  return node;
}

template <typename T>
void pool<T>::drop_node(pool_node* node) {
  if (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(node->item, std::align_val_t(alignof(T)));
  } else {
    ::operator delete(node->item);
  }
  delete node;
}

template <typename T>
void pool<T>::push_busy(pool_node* node) {
  node->next = busy_list;
  if (busy_list != nullptr) busy_list->prev = node;
  node->prev = nullptr;
  busy_list = node;
  ++lent_count;
}

template <typename T>
void pool<T>::unlink_busy(pool_node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
  } else {
    busy_list = node->next;
    if (busy_list != nullptr) busy_list->prev = nullptr;
  }
  --lent_count;
}

template <typename T>
void pool<T>::push_free(pool_node* node) {
  brief_lock<boost::mutex> lock(free_mutex);
  // relaxed: under free_mutex (see take_idle).
  pool_node* head = free_list.load(std::memory_order_relaxed);
  node->prev = nullptr;
  if (head != nullptr) head->prev = node;
  node->next = head;
  free_list.store(node, std::memory_order_relaxed);
}

template <typename T>
void* pool<T>::alloc() {
  pool_node* node = take_idle();
  const bool fresh = node == nullptr;
  if (fresh) {
    node = make_node();
    if (node == nullptr) return nullptr;
  }
  void* item;
  {
    brief_lock<boost::mutex> lock(busy_mutex);
    pool_index::entry* entry;
    if (fresh) {
      // The index grows only here, when a node is made; a node the index
      // cannot take is not made at all.
      entry = nodes.reserve_one() ? nodes.insert(node) : nullptr;
    } else {
      entry = nodes.find(node->item);
    }
    if (entry != nullptr) {
      entry->lent = true;
      push_busy(node);
    }
    item = entry != nullptr ? node->item : nullptr;
  }
  if (item == nullptr) drop_node(node);  // only a fresh node can get here
  return item;
}

template <typename T>
T* pool<T>::create() {
  void* memory = alloc();
  if (memory == nullptr) return nullptr;
  // Default-initialised: a constructor that leaves data alone leaves it.
  return new (memory) T;
}

template <typename T>
void pool<T>::free(void* p) {
  brief_lock<boost::mutex> lock(busy_mutex);
  pool_index::entry* entry = nodes.find(p);
  if (entry == nullptr || !entry->lent) throw std::runtime_error("virelo::pool::free");
  pool_node* node = entry->node;
  entry->lent = false;
  unlink_busy(node);
  push_free(node);  // free_mutex inside busy_mutex: the one lock order
}

template <typename T>
void pool<T>::destroy(T* p) {
  try {
    p->~T();
  } catch (...) {
    // The memory goes back to the pool whatever the element's destructor
    // did; the release action that calls this must not fail.
  }
  free(p);
}

template <typename T>
std::size_t pool<T>::lent() {
  brief_lock<boost::mutex> lock(busy_mutex);
  return lent_count;
}

template <typename T>
std::size_t pool<T>::alloc_batch(void** items, std::size_t n) {
  // relaxed: as in take_idle, only whether free_mutex is worth taking.
  if (n == 0 || free_list.load(std::memory_order_relaxed) == nullptr) return 0;
  pool_node* first;
  std::size_t taken = 0;
  {
    brief_lock<boost::mutex> lock(free_mutex);
    // relaxed: under free_mutex (see take_idle).
    first = free_list.load(std::memory_order_relaxed);
    pool_node* last = nullptr;
    for (pool_node* node = first; node != nullptr && taken < n; node = node->next) {
      last = node;
      ++taken;
    }
    if (taken == 0) return 0;
    pool_node* rest = last->next;
    free_list.store(rest, std::memory_order_relaxed);
    if (rest != nullptr) rest->prev = nullptr;
    last->next = nullptr;
  }
  // The chain first..last belongs to this thread alone until it is on
  // busy_list, as a single node does between the two halves of alloc.
  brief_lock<boost::mutex> lock(busy_mutex);
  std::size_t i = 0;
  for (pool_node* node = first; node != nullptr; ++i) {
    pool_node* next = node->next;
    nodes.find(node->item)->lent = true;  // every node is in the index
    push_busy(node);
    items[taken - 1 - i] = node->item;
    node = next;
  }
  return taken;
}

template <typename T>
void pool<T>::free_batch(void* const* items, std::size_t n) {
  if (n == 0) return;
  brief_lock<boost::mutex> lock(busy_mutex);
  // Every piece is checked, and marked idle, before any list changes, so
  // that a bad one leaves the pool as it was.
  for (std::size_t i = 0; i < n; ++i) {
    pool_index::entry* entry = nodes.find(items[i]);
    if (entry == nullptr || !entry->lent) {
      for (std::size_t j = 0; j < i; ++j) nodes.find(items[j])->lent = true;
      throw std::runtime_error("virelo::pool::free");
    }
    entry->lent = false;
  }
  pool_node* head = nullptr;
  pool_node* tail = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    pool_node* node = nodes.find(items[i])->node;
    unlink_busy(node);
    // Each one goes in front of the one before: items[n - 1] ends first.
    node->prev = nullptr;
    node->next = head;
    if (head != nullptr) head->prev = node;
    head = node;
    if (tail == nullptr) tail = node;
  }
  brief_lock<boost::mutex> idle(free_mutex);  // inside busy_mutex: the one lock order
  // relaxed: under free_mutex (see take_idle).
  pool_node* old = free_list.load(std::memory_order_relaxed);
  tail->next = old;
  if (old != nullptr) old->prev = tail;
  free_list.store(head, std::memory_order_relaxed);
}

template <typename T>
void pool<T>::clear() {
  boost::lock_guard<boost::mutex> busy(busy_mutex);
  // One lent node at a time, taken off the list and out of the index before
  // its element's destructor runs, so that a destructor that throws leaves
  // the pool consistent: that node gone, the others still lent.
  while (pool_node* node = busy_list) {
    unlink_busy(node);
    nodes.erase(node->item);
    struct give_back {
      pool_node* node;
      ~give_back() { drop_node(node); }
    } memory_goes_back{node};
    static_cast<T*>(node->item)->~T();
  }
  boost::lock_guard<boost::mutex> idle(free_mutex);
  // relaxed: under free_mutex (see take_idle).
  pool_node* node = free_list.load(std::memory_order_relaxed);
  while (node != nullptr) {
    pool_node* next = node->next;
    drop_node(node);  // idle memory holds no element: no destructor
    node = next;
  }
  free_list.store(nullptr, std::memory_order_relaxed);
  nodes.reset();
}

}  // namespace virelo

#endif
