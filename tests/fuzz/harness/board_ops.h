// The board operations by name, in the order of board/dssdk.h, and the
// scripted board's check of blocks at the board.
#ifndef VX_DIVA_TESTS_FUZZ_HARNESS_BOARD_OPS_H
#define VX_DIVA_TESTS_FUZZ_HARNESS_BOARD_OPS_H

#include <cstddef>

namespace vx_fuzz {

constexpr std::size_t board_op_count = 21;
extern const char* const board_op_names[board_op_count];

// From now on the board keeps every block it was sent until it confirms it
// or the call is closed, and reports one whose bytes changed meanwhile.
void hold_blocks_at_board();
// The board confirms the oldest block it holds for call (before event 12);
// false when it holds none.
bool confirm_block(void* call);
// Checks every block the board still holds.
void check_blocks_at_board();

}  // namespace vx_fuzz

#endif
