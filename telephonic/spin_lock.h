// spin_lock: the module's one lock for critical sections of a few
// instructions (the call slot's replacements, the send queue's consumers),
// and the back-off every short wait for another thread uses.
//
// Taking the lock is one exchange (acquire); letting go one release store.
// A thread that finds it taken spins on a plain load with a pause for a
// while and then yields, so that a holder preempted on the same core can
// finish. Nobody holds it across a board call, a listener notification or
// anything that can wait.
#ifndef VX_DIVA_TELEPHONIC_SPIN_LOCK_H
#define VX_DIVA_TELEPHONIC_SPIN_LOCK_H

#include <atomic>
#include <thread>

namespace virelo {
namespace telephonic {

// Spins with a pause for a while, then gives the processor away.
class backoff {
 public:
  void pause() noexcept {
    if (spins_ < 64) {
      ++spins_;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }

 private:
  unsigned spins_ = 0;
};

class spin_lock {
 public:
  // Any thread: holds the lock for its scope.
  class guard {
   public:
    explicit guard(spin_lock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~guard() { lock_.unlock(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

   private:
    spin_lock& lock_;
  };

  void lock() noexcept {
    // acquire: what the previous holder did is seen (pairs with unlock).
    while (taken_.exchange(true, std::memory_order_acquire)) {
      backoff wait;
      // relaxed: only a look; the exchange above decides.
      while (taken_.load(std::memory_order_relaxed)) wait.pause();
    }
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace telephonic
}  // namespace virelo

#endif
