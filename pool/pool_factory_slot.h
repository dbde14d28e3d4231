// A process-wide pointer to a registry that is empty until first use, and
// how concurrent first users agree on one registry: each racer may make a
// registry, one compare-and-swap decides which is kept, and the losers
// destroy their own before anyone else has seen it.
//
// pool_factory::instance() keeps one of these as a constant-initialised
// global that needs no destructor, so the registry it holds is never
// destroyed. Tests use their own to watch first use.
//
// Concurrency: get() and peek() may be called from any thread at once.
#ifndef VX_DIVA_POOL_POOL_FACTORY_SLOT_H
#define VX_DIVA_POOL_POOL_FACTORY_SLOT_H

#include <atomic>

#include "pool/pool_factory.h"

namespace virelo {

class pool_factory_slot {
 public:
  constexpr pool_factory_slot() noexcept : registry(nullptr) {}
  pool_factory_slot(const pool_factory_slot&) = delete;
  pool_factory_slot& operator=(const pool_factory_slot&) = delete;

  // The registry, made on the first call. std::bad_alloc when it cannot be
  // made; the slot stays empty and the next call tries again. The slot never
  // destroys what it holds.
  pool_factory* get();

  // The registry if it exists, else null.
  pool_factory* peek() const noexcept {
    // acquire: pairs with the publishing exchange in get().
    return registry.load(std::memory_order_acquire);
  }

 private:
  std::atomic<pool_factory*> registry;
};

}  // namespace virelo

#endif
