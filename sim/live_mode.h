// How the simulator chooses between its two modes, and the live board's
// entry points for the board operations (operations.cpp).
//
// Scripted mode: as soon as a test, example or benchmark calls a function of
// dssdk_sim.h that programs the simulator (reset, set_line_devices,
// set_results, set_hook, ...), and for the rest of the process.
// Live mode: otherwise. Each DivaInitialize that finds no live board running
// starts one from the environment's scenario (sim/dssdk_live.h); the
// DivaTerminate after it stops it. The stopped board's report stays
// readable until the next one starts.
//
// Concurrency contract: `scripted`, `live_board` and `live_running` live in
// the simulator's state (state.h) and are guarded by its mutex.
#ifndef VX_DIVA_SIM_LIVE_MODE_H
#define VX_DIVA_SIM_LIVE_MODE_H

#include "board/dssdk.h"
#include "sim/state.h"

namespace dssdk_sim {
namespace live {

// Control interface, before it changes anything: scripted from now on.
// Takes the state mutex.
void use_scripted_mode();

// DivaInitialize, state mutex held: starts a live board unless scripted or
// one is running. 0, or 1 when the scenario cannot be used (the reason goes
// to standard error).
DivaResult initialize(detail::state& st);

// DivaTerminate, state mutex free: stops the running live board, if any.
void terminate();

}  // namespace live
}  // namespace dssdk_sim

#endif
