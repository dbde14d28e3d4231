// board_input: the checks of values the board hands the module that no
// sound board gives: a line device's channel count, a received length, the
// handle of an offered call. A driver fault, a firmware bug or a stand-in
// can give them; the module refuses them instead of using them, and each
// refusal is one trace line saying what the board gave and what the module
// did instead.
//
// Each check is made where the value arrives, from one line there. The
// audio path pays one compare (its caller's, before clamp_received);
// everything else here runs only once a value is refused, or once per
// offered call.
#ifndef VX_DIVA_TELEPHONIC_BOARD_INPUT_H
#define VX_DIVA_TELEPHONIC_BOARD_INPUT_H

#include <cstdint>

namespace virelo {
namespace telephonic {

class channel_table;

namespace board_input {

// The most channels one line device may report. A line device is a line of
// a board (a primary rate line carries 30 channels, 23 or 24 in North
// America), and the largest boards have at most 8 such lines, 240 channels:
// 4,096 is far above any of them. It is also what a process can afford: a
// channel holds its receive ring (1,024 blocks of 640 bytes), a little over
// 640 KiB, so 4,096 channels are about 2.6 GB. A count above it (2^24 + 5
// was seen: 10 TiB of channels) is a fault of the board, and building that
// many channels would wedge initialize until memory runs out.
constexpr uint32_t max_device_channels = 4096;

// Application thread (initialize): true when a usable device's count of
// channels is one a board can have. Otherwise false, with a trace line: the
// device is treated as unusable, and initialize goes on with the others.
bool usable_channel_count(uint32_t device, uint32_t channels) noexcept;

// Event thread (event 11), only for a length the receive block of
// board::block_size bytes cannot hold (the caller's one compare): the board
// reported `reported` bytes received on call. Returns the block's size, the
// most the board can have written into it, for on_audio; the trace says so
// once per call.
uint32_t clamp_received(const void* call, uint32_t reported) noexcept;

// Event thread (event 0), inside the dispatch gate: true when the board
// offers a handle the module holds already, the registration handle of the
// table's board session or the call of a channel of the table. The offer is then ignored
// (traced): no board call on that handle, and its holder keeps it.
bool held_handle(const channel_table& table, const void* handle) noexcept;

}  // namespace board_input
}  // namespace telephonic
}  // namespace virelo

#endif
