// The demo's signal handling.
#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace demo {

namespace {

std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

// Signal handler, on the main thread (the only one that does not block the
// signals): stores the number, nothing else.
extern "C" void note_signal(int signal) { arrived.store(signal, std::memory_order_relaxed); }

#if !defined(_WIN32)
sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
#endif

}  // namespace

void hold_interrupts() {
#if !defined(_WIN32)
  const sigset_t set = interrupts();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

void catch_interrupts() {
#if defined(_WIN32)
  std::signal(SIGINT, note_signal);
  std::signal(SIGTERM, note_signal);
#else
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second signal: the default, the process ends
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const sigset_t set = interrupts();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

int interrupted() { return arrived.load(std::memory_order_relaxed); }

const char* signal_name(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  static char other[32];
  std::snprintf(other, sizeof other, "signal %d", signal);
  return other;
}

}  // namespace demo
