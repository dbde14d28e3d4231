// The live board's stepped clock: board time moves only when a test steps
// it (sim/dssdk_stepped.h), and far ends the test scripts while it runs.
//
// A stepped board's event thread runs nothing between two steps. A step
// asks for a limit; the event thread then runs, in order, the offers the
// test made and every agenda entry due at or before the limit (also those
// that the events of the step schedule), moves the clock to the limit and
// says the step is done. The test thread waits for that: when a step
// returns, every event of it has been delivered and has returned, so
// nothing an application thread does afterwards can change what happened
// in it.
//
// Concurrency contract: a stepper belongs to one board and is guarded by
// that board's mutex (live_board.h), like the clock and the agenda.
#ifndef VX_DIVA_SIM_LIVE_STEPPED_H
#define VX_DIVA_SIM_LIVE_STEPPED_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/live_call.h"
#include "sim/live_clock.h"
#include "sim/live_scenario.h"

namespace dssdk_sim {
namespace live {

// A call the test offers; made by the event thread at the start of the
// next step.
struct stepped_offer {
  uint64_t serial = 0;
  std::string caller;
  std::string far_end_name;
  const far_end* behaviour = nullptr;  // in stepper::far_ends
  samples_ptr speech;
};

// The test's own far end for dialled numbers starting with prefix ("*":
// any number); it wins over the scenario's rules.
struct stepped_rule {
  std::string prefix;
  std::string far_end_name;
  const far_end* behaviour = nullptr;  // in stepper::far_ends
  samples_ptr speech;
  bool rings_for_ever = false;  // never answers, never refuses
};

// A closed call, kept so that the test can still read it.
struct stepped_record {
  uint64_t id = 0;
  bool incoming = false;
  std::string number, far_end_name, end;
  uint32_t cause = 0;
  micros connected_at = -1;
  micros closed_at = 0;
  std::string digits_pressed, digits_reported, digits_received;
  std::vector<uint8_t> heard, said;
};

// A notification that held the event thread longer than the bound.
struct slow_notification {
  micros at = 0;  // board time
  int32_t event = 0;
  uint64_t call = 0;  // 0: not a call the board knows
  int64_t took_us = 0;  // real time
};

struct stepper {
  micros limit = 0;       // the current step runs entries due up to here
  bool stepping = false;  // a step asked for and not done yet
  uint64_t steps_asked = 0;
  uint64_t steps_done = 0;

  std::deque<stepped_offer> offers_waiting;
  std::map<uint64_t, uint64_t> offer_calls;  // offer serial -> call id (0: nobody was registered)
  uint64_t next_offer = 1;
  std::map<uint64_t, far_end> far_ends;  // the test's far ends; nodes never move
  uint64_t next_far_end = 1;
  std::vector<stepped_rule> rules;
  std::deque<stepped_record> closed;  // the latest report_calls closed calls

  int64_t notification_bound_us = 20000;
  std::vector<slow_notification> slow;  // the first max_slow of them
  uint64_t slow_count = 0;
  static constexpr std::size_t max_slow = 100;
};

}  // namespace live
}  // namespace dssdk_sim

#endif
