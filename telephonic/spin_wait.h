// spin_wait: how the module waits for something another thread finishes
// soon (an event still being handled, an erase under way). Such waits are
// short, since the board waits for its events too: yield first, and only
// after a while sleep, so that a long wait does not burn a core.
#ifndef VX_DIVA_TELEPHONIC_SPIN_WAIT_H
#define VX_DIVA_TELEPHONIC_SPIN_WAIT_H

#include <chrono>
#include <thread>

namespace virelo {
namespace telephonic {

// Waits until done() is true.
template <class Done>
void spin_wait(Done done) {
  for (unsigned spins = 0; !done(); ++spins) {
    if (spins < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
}

}  // namespace telephonic
}  // namespace virelo

#endif
