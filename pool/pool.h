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
  pool() : busy_list(nullptr), free_list(nullptr), lent_count(0) {}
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

  // How many pieces of memory are lent out at this moment.
  std::size_t lent();

 protected:
  boost::mutex busy_mutex;
  pool_node* busy_list;  // lent nodes, most recently lent first
  boost::mutex free_mutex;
  // Idle nodes, most recently freed first. Written only under free_mutex.
  std::atomic<pool_node*> free_list;
  // Every node by its element memory; guarded by busy_mutex.
  pool_index nodes;
  // The length of busy_list; guarded by busy_mutex.
  std::size_t lent_count;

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
