// The simulated board's quiet mode, for benchmarks: a board whose audio
// operations cost next to nothing, so that what a benchmark measures is the
// code above the board.
//
// While quiet mode is on, DivaReceiveData and DivaSendData on any call
// handle do only this, with no lock, no log, no copy and no check of the
// handle:
//   DivaReceiveData  stores the length of a full block (the smaller of the
//                    quiet length and the size asked for) and returns 0; the
//                    bytes of the caller's block are left as they are;
//   DivaSendData     returns 0.
// Every other operation, and fire(), works as in scripted mode. reset() does
// not change the mode. Meant to be switched while no audio operation runs.
#ifndef VX_DIVA_SIM_DSSDK_QUIET_H
#define VX_DIVA_SIM_DSSDK_QUIET_H

#include <cstdint>

namespace dssdk_sim {

// Switches quiet mode; receive_length is what each DivaReceiveData reports.
void set_quiet(bool on, uint32_t receive_length = 640);

}  // namespace dssdk_sim

#endif
