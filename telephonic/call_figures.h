// call_figures: what one call counts and times for its report
// (call_report.h), kept in the call (call.h) from its making to its close.
//
// Who writes what:
// - the board's event thread alone writes the event figures (blocks
//   received, given to on_audio, handed to the board and confirmed, digits,
//   late blocks, the data-available gaps, the notification times, the
//   connect time): one writer, so each is a relaxed load and store (no
//   read-modify-write, no lock), and any thread may read them for a report
//   while they change;
// - the channel's operations write the rest: how the call ended (the first
//   to say wins: a far end's disconnect says it before on_disconnected, so a
//   hangup from inside it does not change it), the blocks a dial or answer
//   dropped (an add: an application answer and the module's may meet), and
//   the channel's outgoing counts as they were when the call became the
//   channel's (written before the call is shared).
// Nothing here allocates or calls out. Times are nanoseconds of the steady
// clock (on Linux the steady clock is CLOCK_MONOTONIC, and the coarse one
// its tick-resolution reading).
#ifndef VX_DIVA_TELEPHONIC_CALL_FIGURES_H
#define VX_DIVA_TELEPHONIC_CALL_FIGURES_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "telephonic/call_report.h"

namespace virelo {
namespace telephonic {

// Any thread: the module's steady clock, in nanoseconds.
inline int64_t steady_now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Event thread, once per data-available event: the same clock, coarse (a
// tick of the system's timer, a few milliseconds) and cheaper to read
// where the system has one, for the gaps between data-available events,
// which the report gives in milliseconds.
inline int64_t coarse_now_ns() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
  return steady_now_ns();
}

// The channel's outgoing counts at one moment (channel_imp keeps them for
// the channel's life; a call's share is the difference).
struct queue_counts {
  uint64_t written = 0;
  uint64_t flushed = 0;
  uint64_t refused = 0;
};

class call_figures {
 public:
  typedef std::atomic<uint32_t> counter;

  explicit call_figures(int64_t made_ns) noexcept : made_ns_(made_ns) {}

  // --- event thread only (one writer) -------------------------------------
  static void bump(counter& c, uint32_t n = 1) noexcept {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  counter received{0}, to_listener{0}, handed{0}, confirmed{0}, digits{0}, late{0};

  void connected(int64_t now) noexcept {
    if (connected_ns_.load(std::memory_order_relaxed) == 0)
      connected_ns_.store(now - made_ns_ + 1, std::memory_order_relaxed);
  }
  // A data-available event at now: the gap since the one before.
  void data_available(int64_t now) noexcept {
    const int64_t last = last_data_ns_.load(std::memory_order_relaxed);
    if (last != 0 && now - last > longest_gap_ns_.load(std::memory_order_relaxed))
      longest_gap_ns_.store(now - last, std::memory_order_relaxed);
    last_data_ns_.store(now, std::memory_order_relaxed);
  }
  // One notification of the channel's that took ns.
  void notification(int64_t ns) noexcept {
    notification_total_ns_.store(notification_total_ns_.load(std::memory_order_relaxed) + ns,
                                 std::memory_order_relaxed);
    if (ns > notification_longest_ns_.load(std::memory_order_relaxed))
      notification_longest_ns_.store(ns, std::memory_order_relaxed);
  }

  // --- the channel's operations (any thread) -------------------------------
  // The first end said stays. Relaxed: the report that reads it is made by
  // the thread that took the call out, after every saying thread's own
  // step with the channel's call slot.
  void say_end(call_end end, int32_t reason = 0) noexcept {
    int32_t none = 0;
    end_.compare_exchange_strong(none, int32_t(end) | (reason << 8), std::memory_order_relaxed);
  }
  void dropped(uint32_t n) noexcept { dropped_.fetch_add(n, std::memory_order_relaxed); }
  // Before the call is shared: the channel's counts it starts from.
  void start_from(const queue_counts& counts) noexcept { start_ = counts; }
  const queue_counts& start() const noexcept { return start_; }

  // Any thread: the report's figures as they are now. ended: the time the
  // call ended (the end said is then reported), or 0 while up.
  void fill(call_report& r, int64_t ended_ns) const noexcept {
    const int32_t end = end_.load(std::memory_order_relaxed);
    r.end = ended_ns != 0 ? (end & 0xFF) : call_end_none;
    r.reason = r.end == call_end_far_end ? (end >> 8) : 0;
    const int64_t connected = connected_ns_.load(std::memory_order_relaxed);
    r.connected_ms = connected != 0 ? ms(connected - 1) : call_report_no_time;
    r.ended_ms = ended_ns != 0 ? ms(ended_ns - made_ns_) : call_report_no_time;
    r.received = received.load(std::memory_order_relaxed);
    r.to_listener = to_listener.load(std::memory_order_relaxed);
    r.handed = handed.load(std::memory_order_relaxed);
    r.confirmed = confirmed.load(std::memory_order_relaxed);
    r.dropped = dropped_.load(std::memory_order_relaxed);
    r.digits = digits.load(std::memory_order_relaxed);
    r.late = late.load(std::memory_order_relaxed);
    r.longest_gap_ms = ms(longest_gap_ns_.load(std::memory_order_relaxed));
    r.notification_total_us = us(notification_total_ns_.load(std::memory_order_relaxed));
    r.notification_longest_us = us(notification_longest_ns_.load(std::memory_order_relaxed));
  }

 private:
  static uint32_t clamp(int64_t v) noexcept {
    return v < 0 ? 0 : v >= int64_t(call_report_no_time) ? call_report_no_time - 1 : uint32_t(v);
  }
  static uint32_t ms(int64_t ns) noexcept { return clamp(ns / 1000000); }
  static uint32_t us(int64_t ns) noexcept { return clamp(ns / 1000); }

  const int64_t made_ns_;
  // Event thread only, as above. The connect time is kept plus one, so 0
  // can mean "not connected".
  std::atomic<int64_t> connected_ns_{0}, last_data_ns_{0}, longest_gap_ns_{0};
  std::atomic<int64_t> notification_total_ns_{0}, notification_longest_ns_{0};
  std::atomic<int32_t> end_{0};  // a call_end, and the reason above its low byte
  std::atomic<uint32_t> dropped_{0};
  queue_counts start_;
};

}  // namespace telephonic
}  // namespace virelo

#endif
