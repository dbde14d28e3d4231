// The module's three C entry points.
#define VX_DIVA_BUILDING 1
#include "exports/vx_telephonic.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "telephonic/dispatch_gate.h"
#include "telephonic/empty_text.h"
#include "telephonic/engine_imp.h"
#include "telephonic/engine_singleton.h"
#include "telephonic/spin_wait.h"

namespace {

using virelo::telephonic::engine;
using virelo::telephonic::engine_imp;
using virelo::telephonic::engine_singleton;
namespace dispatch_gate = virelo::telephonic::dispatch_gate;

// Serialises the singleton's changes. Held only for those, never while an
// erase waits for anything, so a listener may take it too.
boost::mutex& singleton_mutex() {
  static boost::mutex* const mutex = new boost::mutex();  // never destroyed
  return *mutex;
}

// Only create makes the singleton, always an engine_imp.
engine_imp* current() {
  return static_cast<engine_imp*>(engine_singleton.load(std::memory_order_acquire));
}

// Under singleton_mutex: the singleton while an erase deletes it, else null.
// Only compared, never followed: the engine may be gone already.
engine_imp* being_erased = nullptr;

// Any thread: returns once the singleton is no longer target.
void wait_until_erased(engine_imp* target) {
  virelo::telephonic::spin_wait([target] { return current() != target; });
}

}  // namespace

extern "C" {

// Any thread, also from inside a listener. While an erase is under way, an
// application thread waits for it and then gets a new engine; a listener
// gets the engine being erased, still whole until its event has ended (the
// erase waits for it).
VX_DIVA_API engine* vx_telephonic_engine_create(void) {
  for (;;) {
    engine_imp* erased;
    {
      const boost::lock_guard<boost::mutex> lock(singleton_mutex());
      engine_imp* existing = current();
      if (existing == nullptr) {
        existing = new engine_imp();  // std::bad_alloc leaves the singleton null
        engine_singleton.store(existing, std::memory_order_release);
        return existing;
      }
      if (existing != being_erased || dispatch_gate::inside_event()) return existing;
      erased = existing;
    }
    wait_until_erased(erased);
  }
}

// Any thread, also from inside a listener. The first erase of an engine
// does the work; another one meanwhile returns once it is done, or at once
// inside a listener (the erase waits for that listener's event).
VX_DIVA_API void vx_telephonic_engine_erase(engine* target) {
  if (target == nullptr) return;
  engine_imp* imp;
  bool claimed;
  {
    const boost::lock_guard<boost::mutex> lock(singleton_mutex());
    // Compared before anything else: a foreign pointer is never followed.
    if (target != engine_singleton.load(std::memory_order_acquire)) return;
    imp = current();
    claimed = being_erased != imp;
    being_erased = imp;
  }
  if (!claimed) {
    if (!dispatch_gate::inside_event()) wait_until_erased(imp);
    return;
  }
  // No lock held: terminate waits for the events of other threads, whose
  // listeners may create or erase meanwhile. Deleted as an engine_imp:
  // engine's destructor is not virtual on Windows (engine.h).
  delete imp;
  // Only now: a create until here returns the engine being erased (inside
  // a listener) or waits for this.
  const boost::lock_guard<boost::mutex> lock(singleton_mutex());
  engine_singleton.store(nullptr, std::memory_order_release);
  being_erased = nullptr;
}

VX_DIVA_API const char* vx_telephonic_get_error_string(void) {
  return virelo::telephonic::module_empty_text();
}

}  // extern "C"
