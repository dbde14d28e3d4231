// Faults the live board injects on purpose, as the scenario's "faults" object
// asks (sim/dssdk_live.h documents it): board operations that fail with a
// code, call events dropped, duplicated, reordered or delivered late, events
// for calls already closed, and far ends that never confirm sent data.
//
// Every decision comes from one generator seeded by the scenario, drawn in
// the order the board asks, so a run whose application acts only inside its
// notifications injects the same faults every time in virtual time.
//
// Concurrency contract: a fault_injector belongs to one board and is used
// only with that board's mutex held (live_board.h), by the board operations
// on the application's threads and by the event thread. The plan is fixed at
// construction.
#ifndef VX_DIVA_SIM_LIVE_FAULTS_H
#define VX_DIVA_SIM_LIVE_FAULTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/dssdk.h"

namespace dssdk_sim {
namespace live {

// An operation that fails now and then: with this probability, with this code.
struct operation_fault {
  double probability = 0;
  DivaResult result = 1;
};

struct fault_plan {
  uint64_t seed = 1;
  // By operation name ("DivaDial"); "*" for every operation that may fail.
  std::map<std::string, operation_fault> operations;
  // Call events (4, 5, 11, 12, 13; or those of `event_kinds`): the chance
  // that one is dropped, delivered twice, held back behind the next event,
  // or delivered late_ms later. At most one of them per event, in this order.
  double drop = 0, duplicate = 0, reorder = 0, late = 0;
  uint32_t late_ms = 100;
  std::vector<int32_t> event_kinds;
  // The chance that a closed call's context gets `after_close_events` once
  // more, after_close_ms after DivaCloseCall.
  double after_close = 0;
  std::vector<int32_t> after_close_events = {5, 11, 12, 13};
  uint32_t after_close_ms = 20;
  // The chance that a call's far end never confirms what it is sent: the
  // board sends the call's blocks but reports none of them (no event 12).
  double unconfirmed = 0;
};

// The operations that may be made to fail. DivaInitialize (the board is not
// running yet), DivaUnregister, DivaTerminate and DivaCloseCall (releasing
// what the board gave out: nothing the module could do about a failure) never
// fail.
bool may_fail(const std::string& operation);

// Parses the "faults" object (its JSON text); throws std::runtime_error
// naming the offending entry.
fault_plan parse_faults(const std::string& json_text);

// What becomes of one call event.
enum class event_fate : uint8_t { deliver, drop, duplicate, reorder, late };

class fault_injector {
 public:
  explicit fault_injector(fault_plan plan);

  bool active() const { return active_; }
  const fault_plan& plan() const { return plan_; }

  // True, with the code in result, when this call of the operation fails.
  bool operation_fails(const std::string& operation, DivaResult& result);
  event_fate fate_of(int32_t event);
  bool stale_events_after_close();
  bool never_confirms();

  // Faults injected so far, by kind, for the report.
  const std::map<std::string, uint64_t>& counts() const { return counts_; }
  void count(const std::string& kind) { ++counts_[kind]; }

 private:
  bool chance(double p);

  const fault_plan plan_;
  const bool active_;
  uint64_t state_;
  std::map<std::string, uint64_t> counts_;
};

}  // namespace live
}  // namespace dssdk_sim

#endif
