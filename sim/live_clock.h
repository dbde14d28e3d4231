// The live board's clock and its agenda of things to do.
//
// Concurrency contract: a clock and an agenda are owned by one board and
// guarded by that board's mutex (live_board.h); neither locks anything itself.
// The running board's clock is also published in atomics of its own (one
// live board runs at a time), which dssdk_live_clock reads on any thread
// without the board's mutex, so that a trace line never waits for the board.
// The event thread is the only one that advances virtual time; other threads
// read now() (under the board's mutex) to schedule relative to it.
//
// Real time: now() is the time since start() on the steady clock, and the
// event thread sleeps until an entry is due. Virtual time: now() jumps to the
// next entry as soon as the event thread gets to it, so a scenario runs as
// fast as the application keeps up; entries due at the same time run in the
// order they were scheduled, so a run whose application acts only inside its
// notifications is the same every time.
#ifndef VX_DIVA_SIM_LIVE_CLOCK_H
#define VX_DIVA_SIM_LIVE_CLOCK_H

#include <chrono>
#include <cstdint>
#include <queue>
#include <vector>

#include "sim/live_scenario.h"

namespace dssdk_sim {
namespace live {

using micros = int64_t;  // board time, from the clock's start

class sim_clock {
 public:
  explicit sim_clock(clock_kind kind) : kind_(kind) {}

  // Starts the clock, and publishes it for dssdk_live_clock.
  void start();
  bool is_virtual() const { return kind_ == clock_kind::virtual_time; }
  // Stepped: board time moves only when the test steps it (live_stepped.h).
  bool is_stepped() const { return kind_ == clock_kind::stepped; }
  micros now() const;
  // Virtual and stepped time only: moves the clock forward to t (never back).
  void advance_to(micros t) {
    if (t > virtual_now_) {
      virtual_now_ = t;
      publish_virtual(t);
    }
  }
  // The board has stopped: dssdk_live_clock tells no time any more.
  static void withdraw();
  // The steady-clock moment of board time t (real time).
  std::chrono::steady_clock::time_point when(micros t) const {
    return origin_ + std::chrono::microseconds(t);
  }

 private:
  static void publish_virtual(micros t);
  clock_kind kind_;
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  micros virtual_now_ = 0;
};

enum class task_kind : uint8_t {
  offer,       // the next call of an offer series
  connect,     // the far end answered / our answer took effect
  tick,        // one block period of a connected call
  dtmf,        // the far end presses a digit
  far_hangup,  // the far end hangs up
  refuse,      // a dialled call fails (busy, no answer, unknown number)
  late_event,  // an event the fault plan held back (call: its number in board::pending_)
  give_up,     // the caller of an offered call nobody answered hangs up
};

struct task {
  micros at;
  uint64_t order;       // scheduling order, for entries due at the same time
  task_kind kind;
  uint64_t call;        // the call's id (not for offer; late_event: the held event's number)
  uint32_t index;       // offer: the series; dtmf: the digit's place in the far end's list
};

// Entries by due time, then by scheduling order.
class agenda {
 public:
  void add(micros at, task_kind kind, uint64_t call, uint32_t index = 0) {
    queue_.push(task{at, next_order_++, kind, call, index});
  }
  bool empty() const { return queue_.empty(); }
  const task& next() const { return queue_.top(); }
  void pop() { queue_.pop(); }

 private:
  struct later {
    bool operator()(const task& a, const task& b) const {
      return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
  };
  std::priority_queue<task, std::vector<task>, later> queue_;
  uint64_t next_order_ = 0;
};

}  // namespace live
}  // namespace dssdk_sim

#endif
