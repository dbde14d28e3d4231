/*
 * Turns a stalled run into an abort with stack traces. Callers move a shared deadline under one
 * mutex, and a single detached thread, started by the first arming, sleeps on the condition
 * variable until that deadline. The polling loop re-arms only when the counter has changed, so a
 * standstill lets the deadline run out.
 */
#include "support/watchdog.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vx_test {
namespace watchdog {
namespace {

using clock = std::chrono::steady_clock;

struct state {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  clock::time_point deadline;
  std::string doing;
  bool started = false;
};

state& the_state() {
  static state* const s = new state();  // never destroyed: the thread outlives main
  return *s;
}

// The watchdog's thread: sleeps until the deadline or a change, and aborts
// when a deadline passes while armed.
void watch() {
  state& s = the_state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (!s.armed) {
      s.changed.wait(lock);
      continue;
    }
    // A timeout alone proves nothing, since the deadline may move while this thread waits to
    // retake the mutex. With a deadline at 60 s re-armed at 59.9 s for another 60, the clock is
    // still short of 119.9, so the loop waits again.
    if (s.changed.wait_until(lock, s.deadline) == std::cv_status::timeout && s.armed &&
        clock::now() >= s.deadline) {
      std::fprintf(stderr, "\nwatchdog: no progress before the deadline, while %s\n", s.doing.c_str());
      lock.unlock();
      print_all_stacks();
      std::abort();
    }
  }
}

}  // namespace

void arm(double seconds, const std::string& doing) {
  state& s = the_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Tested under the mutex, so two first callers cannot start two threads.
  if (!s.started) {
    std::thread(watch).detach();
    s.started = true;
  }
  s.armed = true;
  s.deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                  std::chrono::duration<double>(seconds));
  s.doing = doing;
  s.changed.notify_all();
}

void disarm() {
  state& s = the_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed = false;
  s.changed.notify_all();
}

void watch_progress(const std::atomic<uint64_t>& progress, const std::atomic<int>& running, double seconds,
                    const std::string& doing) {
  // Differs from a counter still at 0, so the first look arms even before any progress.
  uint64_t seen = ~0ull;
  while (running.load(std::memory_order_acquire) != 0) {
    const uint64_t now = progress.load(std::memory_order_acquire);
    if (now != seen) {
      arm(seconds, doing);
      seen = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  disarm();
}

#if defined(_WIN32)
void print_all_stacks() {
  std::fprintf(stderr, "watchdog: no stacks on Windows (run the Linux build under gdb)\n");
}
#else
void print_all_stacks() {
  const std::string pid = std::to_string(getpid());
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    // gdb's output goes to stderr, beside the report.
    dup2(2, 1);
    // Returns only on failure, so the lines below run only without gdb.
    execlp("gdb", "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt",
           static_cast<char*>(nullptr));
    std::fprintf(stderr, "watchdog: gdb not found, no stacks\n");
    _exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "watchdog: cannot fork for gdb, no stacks\n");
    return;
  }
  int status = 0;
  // The caller aborts next, so gdb must finish reading this process first.
  waitpid(child, &status, 0);
}
#endif

}  // namespace watchdog
}  // namespace vx_test
