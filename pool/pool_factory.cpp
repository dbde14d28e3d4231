// The registry of pools (see pool_factory.h for the concurrency contract).
#include "pool/pool_factory.h"

#include <new>
#include <utility>

#include <boost/thread/lock_guard.hpp>

#include "pool/pool_factory_slot.h"
#include "pool/pool_testing.h"

namespace virelo {

namespace {
// Constant-initialised and trivially destructible: usable from the first
// call on, whatever the order of static initialisation, and the registry it
// holds outlives every other static object.
pool_factory_slot the_registry;

static_assert(std::char_traits<char>::length(pool_factory::audio_pool_key) == 28,
              "the audio pool's key is exactly these 28 characters");
}  // namespace

pool_factory* pool_factory::instance() { return the_registry.get(); }

pool_factory::pool_factory() : buffer_pool(nullptr), buffer_kind(nullptr) {}

pool_factory::~pool_factory() {
  release_all();
  pools.clear();
}

base_pool* pool_factory::find_or_make(kind k, base_pool* (*make)(),
                                      base_pool* (*accept)(base_pool*)) {
  boost::lock_guard<boost::mutex> lock(pools_mutex);
  base_pool* result;
  auto found = pools.empty() ? pools.end() : pools.find(audio_pool_key);
  if (found != pools.end()) {
    // Whatever else is registered under the key stays, and is not cached.
    result = found->second != nullptr ? accept(found->second) : nullptr;
  } else {
    result = pool_testing::should_fail(pool_testing::allocation::pool_object) ? nullptr : make();
    if (result == nullptr) return nullptr;
    try {
      pools.emplace(audio_pool_key, result);
    } catch (...) {
      result->release();  // no entry for it: it must not outlive the failure
      throw;
    }
  }
  if (result != nullptr) {
    // relaxed: published by the release store of the pointer after it.
    buffer_kind.store(k, std::memory_order_relaxed);
    // release: see the acquire load in get_pool. Published under
    // pools_mutex, so it never overwrites a clearing by release_all.
    buffer_pool.store(result, std::memory_order_release);
  }
  return result;
}

void pool_factory::release_all() {
  boost::lock_guard<boost::mutex> lock(pools_mutex);
  // relaxed: release_all must not race users of the registry, so no reader
  // depends on the order of this store; it only keeps later calls of
  // get_pool from handing out a released pool.
  buffer_pool.store(nullptr, std::memory_order_relaxed);
  for (auto& entry : pools) {
    base_pool* registered = entry.second;
    if (registered == nullptr) continue;
    entry.second = nullptr;
    registered->release();
  }
}

}  // namespace virelo
