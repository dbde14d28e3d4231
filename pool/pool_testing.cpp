// Failure injection for the unit tests (see pool_testing.h).
#include "pool/pool_testing.h"

namespace virelo {
namespace pool_testing {

// Constant-initialised, so it is usable before any dynamic initialisation.
std::atomic<unsigned> armed(0);

namespace {
unsigned bit(allocation what) { return 1u << static_cast<unsigned>(what); }
}  // namespace

void fail_next(allocation what) {
  // relaxed: see should_fail.
  armed.fetch_or(bit(what), std::memory_order_relaxed);
}

void reset() { armed.store(0, std::memory_order_relaxed); }

bool take(allocation what) {
  // relaxed: the read-modify-write alone makes sure that one arming fails
  // exactly one allocation, even when several threads race for it.
  return (armed.fetch_and(~bit(what), std::memory_order_relaxed) & bit(what)) != 0;
}

}  // namespace pool_testing
}  // namespace virelo
