// First use of a registry pointer (see pool_factory_slot.h).
#include "pool/pool_factory_slot.h"

#include <new>

#include "pool/pool_testing.h"

namespace virelo {

pool_factory* pool_factory_slot::get() {
  // acquire: a caller that finds the pointer set also sees the registry it
  // points to fully constructed (pairs with the exchange below).
  pool_factory* current = registry.load(std::memory_order_acquire);
  if (current != nullptr) return current;

  if (pool_testing::should_fail(pool_testing::allocation::registry)) throw std::bad_alloc();
  pool_factory* made = new pool_factory();  // std::bad_alloc leaves the slot empty

  // acq_rel on success: publishes the new registry to later acquire loads.
  // acquire on failure: another thread's registry won, and its construction
  // must be visible before it is returned here.
  if (registry.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
    return made;
  }
  delete made;  // nobody else has seen it
  return current;
}

}  // namespace virelo
