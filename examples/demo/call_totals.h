// The demo's call observer: totals over every call's report (late audio and
// the time the application's notifications held the board's thread), for
// the summary.
//
// Threads: on_call_ended runs on whichever thread ended the call (the
// board's event thread, or the main thread at terminate); the totals are
// relaxed atomics, figures read by the main thread at the end.
#ifndef VX_DIVA_EXAMPLES_DEMO_CALL_TOTALS_H
#define VX_DIVA_EXAMPLES_DEMO_CALL_TOTALS_H

#include <atomic>
#include <cstdint>

#include "vx_diva/telephonic/call_observer.h"

namespace demo {

class call_totals final : public virelo::telephonic::call_observer {
 public:
  void on_call_ended(const virelo::telephonic::call_report* r) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    late.fetch_add(r->late, std::memory_order_relaxed);
    notification_us.fetch_add(r->notification_total_us, std::memory_order_relaxed);
    uint32_t longest = longest_us.load(std::memory_order_relaxed);
    while (r->notification_longest_us > longest &&
           !longest_us.compare_exchange_weak(longest, r->notification_longest_us,
                                             std::memory_order_relaxed)) {
    }
  }

  std::atomic<uint64_t> calls{0};            // reports received
  std::atomic<uint64_t> late{0};             // blocks due with nothing queued
  std::atomic<uint64_t> notification_us{0};  // in the application's notifications
  std::atomic<uint32_t> longest_us{0};       // the longest one
};

}  // namespace demo

#endif
