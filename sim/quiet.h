// Inside the simulator: the audio operations of quiet mode (dssdk_quiet.h),
// which DivaReceiveData and DivaSendData hand over to before anything else.
//
// Concurrency: the mode and the length are relaxed atomics, read by every
// audio operation on any thread without the simulator's lock. Switching the
// mode orders nothing else: benchmarks switch it while no audio flows.
#ifndef VX_DIVA_SIM_QUIET_H
#define VX_DIVA_SIM_QUIET_H

#include <atomic>
#include <cstdint>

#include "board/dssdk.h"

namespace dssdk_sim {
namespace detail {

extern std::atomic<bool> quiet_on;

// relaxed: see above.
inline bool quiet() noexcept { return quiet_on.load(std::memory_order_relaxed); }

DivaResult quiet_receive(uint32_t size, uint32_t* length) noexcept;
inline DivaResult quiet_send() noexcept { return 0; }

}  // namespace detail
}  // namespace dssdk_sim

#endif
