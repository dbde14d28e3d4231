// The simulated board's report, read through the one query libdssdk exports
// for it (dssdk_live_report, looked up by name in the loaded library, so the
// demo neither links the board nor includes its control interface).
#ifndef VX_DIVA_EXAMPLES_DEMO_BOARD_REPORT_H
#define VX_DIVA_EXAMPLES_DEMO_BOARD_REPORT_H

#include <nlohmann/json.hpp>

namespace demo {

class board_report {
 public:
  // Finds the query in the board library already loaded with the module.
  board_report();
  bool available() const { return query_ != nullptr; }
  // The current report; an empty object when there is none.
  nlohmann::json read() const;

 private:
  using query_fn = size_t (*)(char*, size_t);
  query_fn query_ = nullptr;
};

}  // namespace demo

#endif
