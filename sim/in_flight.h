// Blocks at the board: memory given to DivaSendData that the board may
// still read until it confirms the block sent (data-sent) or the call is
// closed. When holding is on (set_hold_sent), the scripted board keeps each
// such block with a copy of its bytes and checks, as it lets go of it, that
// the module left the memory alone meanwhile.
//
// Every function here requires the simulator's mutex to be held.
#ifndef VX_DIVA_SIM_IN_FLIGHT_H
#define VX_DIVA_SIM_IN_FLIGHT_H

#include <cstdint>

#include "sim/state.h"

namespace dssdk_sim {
namespace detail {

// DivaSendData succeeded on call: keeps the block if holding is on.
void hold_block(state& st, void* call, const void* data, uint32_t length);

// The oldest block of call is confirmed: checked and forgotten. False when
// none is held.
bool confirm_block(state& st, void* call);

// Every block of call is checked and forgotten (the call is being closed).
void release_blocks(state& st, void* call);

// Every block held, of every call, is checked and kept.
void check_blocks(state& st);

}  // namespace detail
}  // namespace dssdk_sim

#endif
