// The live board's clock.
#include "sim/live_clock.h"

namespace dssdk_sim {
namespace live {

micros sim_clock::now() const {
  if (kind_ != clock_kind::real) return virtual_now_;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
      .count();
}

}  // namespace live
}  // namespace dssdk_sim
