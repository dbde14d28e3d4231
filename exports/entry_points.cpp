// The module's three C entry points.
#define VX_DIVA_BUILDING 1
#include "exports/vx_telephonic.h"

#include <atomic>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "telephonic/dispatch_gate.h"
#include "telephonic/empty_text.h"
#include "telephonic/engine_imp.h"
#include "telephonic/engine_singleton.h"
#include "telephonic/spin_wait.h"

namespace {

using virelo::telephonic::engine;
using virelo::telephonic::engine_singleton;
namespace dispatch_gate = virelo::telephonic::dispatch_gate;

// Serialises making and erasing the singleton: a create on an application
// thread while an erase runs waits for the erase, and then makes a new
// engine.
boost::mutex& singleton_mutex() {
  static boost::mutex* const mutex = new boost::mutex();  // never destroyed
  return *mutex;
}

// True while an erase holds singleton_mutex. An erase waits for the events
// being handled on other threads, so a listener must not block on the mutex
// then: its create and erase look at this instead.
std::atomic<bool> erasing{false};

engine* make_if_none() {
  engine* current = engine_singleton.load(std::memory_order_acquire);
  if (current == nullptr) {
    current = new virelo::telephonic::engine_imp();  // std::bad_alloc leaves it null
    engine_singleton.store(current, std::memory_order_release);
  }
  return current;
}

// Event thread, from inside a listener: takes the mutex unless an erase
// holds it, which waits for this very event. False in that case.
bool lock_unless_erasing(boost::unique_lock<boost::mutex>& lock) {
  bool locked = false;
  virelo::telephonic::spin_wait([&] {
    locked = lock.try_lock();
    return locked || erasing.load(std::memory_order_seq_cst);
  });
  return locked;
}

}  // namespace

extern "C" {

VX_DIVA_API engine* vx_telephonic_engine_create(void) {
  if (dispatch_gate::inside_event()) {
    // A listener asking for the engine. An engine being erased on another
    // thread is still whole: the erase waits for this event before it frees
    // anything, so it is returned as it is.
    if (engine* existing = engine_singleton.load(std::memory_order_acquire)) return existing;
    boost::unique_lock<boost::mutex> lock(singleton_mutex(), boost::defer_lock);
    if (!lock_unless_erasing(lock)) return engine_singleton.load(std::memory_order_acquire);
    return make_if_none();
  }
  boost::lock_guard<boost::mutex> lock(singleton_mutex());
  return make_if_none();
}

VX_DIVA_API void vx_telephonic_engine_erase(engine* target) {
  if (target == nullptr) return;
  boost::unique_lock<boost::mutex> lock(singleton_mutex(), boost::defer_lock);
  if (dispatch_gate::inside_event()) {
    // From inside a listener while another erase is under way: that erase
    // waits for this event and does the work; this one returns at once.
    if (!lock_unless_erasing(lock)) return;
  } else {
    lock.lock();
  }
  if (target != engine_singleton.load(std::memory_order_acquire)) return;
  erasing.store(true, std::memory_order_seq_cst);
  // Only create makes the singleton, always an engine_imp. Deleted as that:
  // engine's destructor is not virtual on Windows (engine.h).
  delete static_cast<virelo::telephonic::engine_imp*>(target);  // runs terminate
  // Only now: the dispatcher's gate, not the singleton, keeps events away
  // from the engine while it is being destroyed.
  engine_singleton.store(nullptr, std::memory_order_release);
  erasing.store(false, std::memory_order_seq_cst);
}

VX_DIVA_API const char* vx_telephonic_get_error_string(void) {
  return virelo::telephonic::module_empty_text();
}

}  // extern "C"
