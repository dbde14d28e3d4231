// The live board's clock, and its published copy for dssdk_live_clock.
#include "sim/live_clock.h"

#include <atomic>

#include "sim/export.h"

namespace dssdk_sim {
namespace live {

namespace {
// The running board's clock: its kind (-1 none, 0 real, 1 virtual or stepped), the
// steady-clock moment it started, and its virtual time. Relaxed: a trace
// line's time needs no order with anything else.
std::atomic<int> published_kind{-1};
std::atomic<int64_t> published_origin{0};  // steady_clock ticks since its epoch
std::atomic<int64_t> published_virtual{0};
}  // namespace

void sim_clock::start() {
  origin_ = std::chrono::steady_clock::now();
  published_origin.store(origin_.time_since_epoch().count(), std::memory_order_relaxed);
  published_virtual.store(virtual_now_, std::memory_order_relaxed);
  published_kind.store(kind_ != clock_kind::real ? 1 : 0, std::memory_order_relaxed);  // stepped: as virtual
}

void sim_clock::publish_virtual(micros t) { published_virtual.store(t, std::memory_order_relaxed); }

void sim_clock::withdraw() { published_kind.store(-1, std::memory_order_relaxed); }

micros sim_clock::now() const {
  if (kind_ != clock_kind::real) return virtual_now_;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
      .count();
}

// Any thread, never blocks: the running board's time in seconds since it
// started listening; 1 for a virtual clock, 0 for a real one, -1 while no
// board runs (the trace looks it up by name).
extern "C" DSSDK_SIM_EXPORT int dssdk_live_clock(double* seconds) {
  const int kind = published_kind.load(std::memory_order_relaxed);
  if (kind < 0 || seconds == nullptr) return -1;
  if (kind == 1) {
    *seconds = static_cast<double>(published_virtual.load(std::memory_order_relaxed)) / 1e6;
  } else {
    const std::chrono::steady_clock::time_point origin{
        std::chrono::steady_clock::duration(published_origin.load(std::memory_order_relaxed))};
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
  }
  return kind;
}

}  // namespace live
}  // namespace dssdk_sim
