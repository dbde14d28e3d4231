// The test kit's reading of the board's texts: JSON out of the C interface
// of sim/dssdk_stepped.h and sim/dssdk_live.h, into the kit's types.
#ifndef VX_DIVA_TESTKIT_SRC_BOARD_TEXT_H
#define VX_DIVA_TESTKIT_SRC_BOARD_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "vx_diva/testkit/far_end.h"

namespace virelo {
namespace testkit {
namespace detail {

// The whole text of a reader that copies into a buffer and returns the full
// length (dssdk_live_report, dssdk_stepped_calls, ...).
std::string read_text(std::size_t (*reader)(char*, std::size_t));

// Every call of the current or last board (dssdk_stepped_calls).
std::vector<call_record> read_calls();

// "1.240 s": board time for a message.
std::string seconds(double ms);

}  // namespace detail
}  // namespace testkit
}  // namespace virelo

#endif
