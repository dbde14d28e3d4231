// The registry of pools: the one place in the process where pools live,
// found by a key text. The module registers exactly one, the pool of audio
// buffers, under "virelo::buffer<BufferLength>".
//
// Concurrency contract:
// - instance() and get_pool() may be called from any number of threads at
//   once, also on first use: concurrent first calls of instance() agree on
//   one registry, and concurrent first calls of get_pool() on one pool.
// - pools_mutex guards pools and is held alone: creating a pool takes none
//   of the pool's mutexes, and no pool operation takes pools_mutex.
//   release_all() (and so destruction) does release pools under it.
// - Once the pool exists, get_pool() takes no lock at all: it reads a cached
//   pointer that is published, under pools_mutex, after the lookup or the
//   creation found the right pool.
// - release_all() and destruction must not race any other use of the
//   registry or of its pools; nothing in the module calls either.
#ifndef VX_DIVA_POOL_POOL_FACTORY_H
#define VX_DIVA_POOL_POOL_FACTORY_H

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include <boost/thread/mutex.hpp>

#include "pool/base_pool.h"
#include "pool/pool.h"
#include "pool/shared_buffer.h"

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

  // The pool of audio buffers, made and registered on first use. Null when
  // the pool object cannot be allocated (nothing is registered then) and
  // when something other than a pool of audio buffers is registered under
  // the key (that entry stays). std::bad_alloc when the key text or the map
  // entry cannot be allocated; nothing is registered then either.
  pool<audio_buffer>* get_pool();

  // Releases every registered pool, in key order. The entries stay, holding
  // null, so that nothing is released twice.
  void release_all();

 protected:
  boost::mutex pools_mutex;
  // Keys compare as byte strings (std::char_traits<char> compares unsigned),
  // a prefix first; std::less<> lets lookups use the key literal as it is.
  std::map<std::string, base_pool*, std::less<>> pools;

 private:
  // The audio buffer pool once get_pool has found or made it; null before,
  // and after release_all.
  std::atomic<pool<audio_buffer>*> audio_pool;
};

}  // namespace virelo

#endif
