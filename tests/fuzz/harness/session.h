// One fuzz input played against the module and the scripted board, with the
// module's contract checked after every step.
//
// The input's records are played in order on the calling thread (the main
// thread), which acts as the application for application operations and as
// the board's event thread for board events. An interleaving record makes a
// helper thread run one operation from inside a chosen board operation of
// the next step: the main thread waits there until the helper is done, or
// for a short while when the helper blocks (it may rightly wait for the very
// event the main thread is in), so a finding replays.
//
// The harness plays a lawful application: channel operations only while no
// terminate, initialize or erase runs, those only while no channel operation
// runs on another thread, a listener freed only after set_listener returned
// on an application thread, and at most one thread acting as the board at a
// time. What is checked:
//   - every breach of the board contract the scripted board reports (a call
//     closed twice or used after close, DivaTerminate while registered, a
//     block changed at the board before it was confirmed or its call closed);
//   - no idle channel carries the incoming mark;
//   - no listener is called once set_listener has replaced it and returned;
//   - vx_telephonic_engine_create does not return while an erase runs;
//   - after an erase: every call closed, every registration undone, every
//     pooled buffer back in the pool;
//   - what a listener throws does not change what the module does with the
//     board (the input is played again with no throwing, and the two board
//     logs must be the same);
//   - no step stops making progress (the watchdog aborts with every stack).
#ifndef VX_DIVA_TESTS_FUZZ_HARNESS_SESSION_H
#define VX_DIVA_TESTS_FUZZ_HARNESS_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/record.h"

namespace vx_fuzz {

struct options {
  bool throws = true;  // listeners programmed to throw do throw
};

struct outcome {
  std::vector<std::string> faults;      // empty when the module kept its contract
  std::vector<std::string> board_log;   // every board operation, as the board logged it
  bool threw = false;                   // some listener threw
  bool deterministic = true;            // no helper thread was left waiting
};

// Plays records once.
outcome play(const std::vector<record>& records, const options& how);

// Plays an input and, when a listener threw, plays it again without any
// throwing and compares the board logs. The faults found; empty when none.
std::vector<std::string> check_input(const uint8_t* data, std::size_t size);

}  // namespace vx_fuzz

#endif
