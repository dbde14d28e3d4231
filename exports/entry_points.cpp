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

// The singleton, as a plain engine pointer: it is compared, and followed
// only while it cannot be erased under the caller.
engine* current() { return engine_singleton.load(std::memory_order_acquire); }

// Under singleton_mutex: the singleton while an erase deletes it, else null.
// Only compared, never followed: the engine may be gone already.
engine* being_erased = nullptr;

// Any thread: returns once the singleton is no longer target.
void wait_until_erased(engine* target) {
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
    engine* erased;
    {
      const boost::lock_guard<boost::mutex> lock(singleton_mutex());
      engine* existing = current();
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
  bool claimed;
  {
    const boost::lock_guard<boost::mutex> lock(singleton_mutex());
    // Compared, never followed: a foreign pointer is left alone.
    if (target != current()) return;
    claimed = being_erased != target;
    being_erased = target;
  }
  if (!claimed) {
    if (!dispatch_gate::inside_event()) wait_until_erased(target);
    return;
  }
  // No lock held: terminate waits for the events of other threads, whose
  // listeners may create or erase meanwhile. Only create makes the
  // singleton, always an engine_imp; deleted as that: engine's destructor is
  // not virtual on Windows (engine.h).
  delete static_cast<engine_imp*>(target);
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
