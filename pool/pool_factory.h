// The registry of pools: the one place in the process where pools live,
// found by a key text. The module registers exactly one, the pool of its
// audio buffers, under "virelo::buffer<BufferLength>": the buffer type, and
// so the block size, is its user's (get_pool<Buffer>); the registry knows
// only that the pool under that key is a pool of buffers.
//
// Concurrency contract:
// - instance() and get_pool() may be called from any number of threads at
//   once, also on first use: concurrent first calls of instance() agree on
//   one registry, and concurrent first calls of get_pool() on one pool.
// - pools_mutex guards pools and is held alone: creating a pool takes none
//   of the pool's mutexes, and no pool operation takes pools_mutex.
//   release_all() (and so destruction) does release pools under it.
// - Once the pool exists, get_pool() takes no lock at all: it reads a cached
//   pointer, and the element type it was found for, that are published under
//   pools_mutex (the type first, the pointer with a release store) after the
//   lookup or the creation found the right pool. Both are written once: the
//   entry under the key never changes but in release_all.
// - release_all() and destruction must not race any other use of the
//   registry or of its pools; nothing in the module calls either.
#ifndef VX_DIVA_POOL_POOL_FACTORY_H
#define VX_DIVA_POOL_POOL_FACTORY_H

#include <atomic>
#include <functional>
#include <map>
#include <new>
#include <string>

#include <boost/thread/mutex.hpp>

#include "pool/base_pool.h"
#include "pool/pool.h"

namespace virelo {

class pool_factory {
 public:
  // The key of the audio buffer pool: the template's declaration as it
  // stands, parameter name and not its value.
  static constexpr const char* audio_pool_key = "virelo::buffer<BufferLength>";

  // The process's registry, made on the first call and never destroyed.
  // std::bad_alloc when it cannot be made; the next call tries again.
  static pool_factory* instance();

  pool_factory();
  pool_factory(const pool_factory&) = delete;
  pool_factory& operator=(const pool_factory&) = delete;

  // [0] release_all(), then the map and the mutex go.
  virtual ~pool_factory();

  // The pool of Buffer (a buffer<N>, buffer.h) under the key, made and
  // registered on first use. Null when the pool object cannot be allocated
  // (nothing is registered then) and when something other than a pool of
  // Buffer is registered under the key (that entry stays). std::bad_alloc
  // when the key text or the map entry cannot be allocated; nothing is
  // registered then either.
  template <typename Buffer>
  pool<Buffer>* get_pool() {
    // acquire: pairs with the release store in find_or_make, so the pool
    // object, everything its constructor wrote, and its kind are visible.
    base_pool* cached = buffer_pool.load(std::memory_order_acquire);
    // relaxed: written before the pointer just loaded, and never again.
    if (cached != nullptr && buffer_kind.load(std::memory_order_relaxed) == kind_of<Buffer>())
      return static_cast<pool<Buffer>*>(cached);
    return static_cast<pool<Buffer>*>(
        find_or_make(kind_of<Buffer>(), &make_pool<Buffer>, &as_pool<Buffer>));
  }

  // Releases every registered pool, in key order. The entries stay, holding
  // null, so that nothing is released twice.
  void release_all();

 protected:
  boost::mutex pools_mutex;
  // Keys compare as byte strings (std::char_traits<char> compares unsigned),
  // a prefix first; std::less<> lets lookups use the key literal as it is.
  std::map<std::string, base_pool*, std::less<>> pools;

 private:
  // A pool's element type, as the address of a tag of its own.
  typedef const void* kind;
  template <typename Buffer>
  static kind kind_of() noexcept {
    static const char tag = 0;
    return &tag;
  }
  // A new, empty pool of Buffer, or null without memory.
  template <typename Buffer>
  static base_pool* make_pool() {
    return new (std::nothrow) pool<Buffer>();
  }
  // The registered pool if it is a pool of Buffer, else null.
  template <typename Buffer>
  static base_pool* as_pool(base_pool* registered) {
    return dynamic_cast<pool<Buffer>*>(registered);
  }
  // get_pool's locked part: the pool under the key if as_pool accepts it,
  // else null; a new one from make_pool when the key is free. Caches what it
  // returns (when not null) with its kind.
  base_pool* find_or_make(kind k, base_pool* (*make_pool)(), base_pool* (*as_pool)(base_pool*));

  // The pool under the key once get_pool has found or made it, and the kind
  // it was found for; null before, and after release_all.
  std::atomic<base_pool*> buffer_pool;
  std::atomic<kind> buffer_kind;
};

}  // namespace virelo

#endif
