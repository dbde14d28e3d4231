// The module's three C entry points.
#define VX_DIVA_BUILDING 1
#include "exports/vx_telephonic.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "telephonic/empty_text.h"
#include "telephonic/engine_imp.h"
#include "telephonic/engine_singleton.h"

namespace {

using virelo::telephonic::engine;
using virelo::telephonic::engine_singleton;

// Serialises making and erasing the singleton. Never held while the
// singleton is only read, so a listener that asks for the engine while an
// erase waits for its event does not deadlock.
boost::mutex& singleton_mutex() {
  static boost::mutex* const mutex = new boost::mutex();  // never destroyed
  return *mutex;
}

}  // namespace

extern "C" {

VX_DIVA_API engine* vx_telephonic_engine_create(void) {
  // Acquire: pairs with the release store below, so the engine is seen whole.
  if (engine* existing = engine_singleton.load(std::memory_order_acquire)) return existing;
  boost::lock_guard<boost::mutex> lock(singleton_mutex());
  engine* current = engine_singleton.load(std::memory_order_acquire);
  if (current == nullptr) {
    current = new virelo::telephonic::engine_imp();  // std::bad_alloc leaves it null
    engine_singleton.store(current, std::memory_order_release);
  }
  return current;
}

VX_DIVA_API void vx_telephonic_engine_erase(engine* target) {
  if (target == nullptr) return;
  boost::lock_guard<boost::mutex> lock(singleton_mutex());
  if (target != engine_singleton.load(std::memory_order_acquire)) return;
  // Only create makes the singleton, always an engine_imp. Deleted as that:
  // engine's destructor is not virtual on Windows (engine.h).
  delete static_cast<virelo::telephonic::engine_imp*>(target);  // runs terminate
  // Only now: the dispatcher's gate, not the singleton, keeps events away
  // from the engine while it is being destroyed.
  engine_singleton.store(nullptr, std::memory_order_release);
}

VX_DIVA_API const char* vx_telephonic_get_error_string(void) {
  return virelo::telephonic::module_empty_text();
}

}  // extern "C"
