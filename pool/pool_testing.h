// Failure injection for the unit tests: makes the next allocation of one kind
// fail as if memory were exhausted, so that every failure path of the pools,
// the registry and the event gate's per-thread slots can be driven without
// exhausting memory.
//
// Compiled into the module but hidden: the shared library exports none of it.
// Nothing in the module arms a failure, so in production every check is one
// relaxed load of a word that is always 0.
//
// Concurrency: arming and consuming are atomic; a failure armed on one
// thread is consumed by whichever thread makes the next allocation of that
// kind. Each arming is consumed exactly once.
#ifndef VX_DIVA_POOL_POOL_TESTING_H
#define VX_DIVA_POOL_POOL_TESTING_H

#include <atomic>

#if defined(__GNUC__) && !defined(_WIN32)
#define VX_DIVA_POOL_TESTING_HIDDEN __attribute__((visibility("hidden")))
#else
#define VX_DIVA_POOL_TESTING_HIDDEN
#endif

namespace virelo {
namespace pool_testing {

enum class allocation : unsigned {
  node,           // a pool's node (pool<T>::alloc)
  element,        // a pool's element memory (pool<T>::alloc)
  index,          // growth of a pool's node index (pool<T>::alloc)
  pool_object,    // the pool object a registry creates (pool_factory::get_pool)
  registry,       // the registry itself (pool_factory::instance)
  event_slot,     // a thread's slot in the event gate (telephonic/dispatch_gate.cpp):
                  // the thread goes without one of its own
};

// Arms one failure of that kind.
VX_DIVA_POOL_TESTING_HIDDEN void fail_next(allocation what);

// Disarms every failure still armed.
VX_DIVA_POOL_TESTING_HIDDEN void reset();

// One bit per armed kind.
VX_DIVA_POOL_TESTING_HIDDEN extern std::atomic<unsigned> armed;

// Takes the armed failure of that kind; true when there was one.
VX_DIVA_POOL_TESTING_HIDDEN bool take(allocation what);

// Asked by the module before each allocation of that kind.
inline bool should_fail(allocation what) {
  // relaxed: the bits guard no other data; a failure armed concurrently with
  // the allocation may hit this one or the next, either is fine for a test.
  return armed.load(std::memory_order_relaxed) != 0 && take(what);
}

}  // namespace pool_testing
}  // namespace virelo

#endif
