// brief_lock: a scoped lock for the pool's mutexes, whose critical sections
// are a few dozen instructions. It tries the mutex for a short while before
// blocking on it: under contention a thread that is put to sleep and woken
// again costs tens of microseconds, far more than the wait it avoids.
#ifndef VX_DIVA_POOL_BRIEF_LOCK_H
#define VX_DIVA_POOL_BRIEF_LOCK_H

namespace virelo {

template <typename Mutex>
class brief_lock {
 public:
  explicit brief_lock(Mutex& mutex) : mutex_(mutex) {
    for (int attempt = 0; attempt < spins; ++attempt) {
      if (mutex_.try_lock()) return;
      pause();
    }
    mutex_.lock();
  }
  ~brief_lock() { mutex_.unlock(); }
  brief_lock(const brief_lock&) = delete;
  brief_lock& operator=(const brief_lock&) = delete;

 private:
  static constexpr int spins = 100;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  Mutex& mutex_;
};

}  // namespace virelo

#endif
