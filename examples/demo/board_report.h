// The simulated board's status and report, read through the two queries
// libdssdk exports for them (dssdk_live_read_status and dssdk_live_report,
// looked up by name in the loaded library, so the demo neither links the
// board nor includes its control interface). The status is what the demo
// polls: its cost does not grow with the run. The report, with the board's
// per-call records, is read once, at the end.
#ifndef VX_DIVA_EXAMPLES_DEMO_BOARD_REPORT_H
#define VX_DIVA_EXAMPLES_DEMO_BOARD_REPORT_H

#include <nlohmann/json.hpp>

#include "sim/dssdk_live.h"  // the two queries' declarations only

namespace demo {

class board_report {
 public:
  // Finds the query in the board library already loaded with the module.
  board_report();
  bool available() const { return query_ != nullptr && status_ != nullptr; }
  // The current report; an empty object when there is none.
  nlohmann::json read() const;
  // The running status; false when there is none.
  bool status(dssdk_live_status& out) const;

 private:
  using query_fn = size_t (*)(char*, size_t);
  query_fn query_ = nullptr;
  dssdk_live_read_status_fn status_ = nullptr;
};

}  // namespace demo

#endif
