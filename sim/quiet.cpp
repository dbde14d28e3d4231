// Quiet mode of the simulated board (see dssdk_quiet.h and quiet.h).
#include "sim/quiet.h"

#include "sim/dssdk_quiet.h"
#include "sim/export.h"
#include "sim/live_mode.h"

namespace dssdk_sim {
namespace detail {

std::atomic<bool> quiet_on{false};

namespace {
std::atomic<uint32_t> quiet_length{640};
}  // namespace

DivaResult quiet_receive(uint32_t size, uint32_t* length) noexcept {
  // relaxed: see quiet.h.
  const uint32_t full = quiet_length.load(std::memory_order_relaxed);
  if (length != nullptr) *length = full < size ? full : size;
  return 0;
}

}  // namespace detail

DSSDK_SIM_EXPORT void set_quiet(bool on, uint32_t receive_length) {
  live::use_scripted_mode();
  // relaxed: see quiet.h.
  detail::quiet_length.store(receive_length, std::memory_order_relaxed);
  detail::quiet_on.store(on, std::memory_order_relaxed);
}

}  // namespace dssdk_sim
