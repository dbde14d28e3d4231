#include "telephonic/board_input.h"

#include <boost/shared_ptr.hpp>

#include "board/constants.h"
#include "board/trace.h"
#include "telephonic/channel_imp.h"
#include "telephonic/channel_table.h"

namespace virelo {
namespace telephonic {
namespace board_input {

// Application thread, inside initialize (the lifecycle lock held).
bool usable_channel_count(uint32_t device, uint32_t channels) noexcept {
  if (channels <= max_device_channels) return true;
  if (board::trace::on()) {
    board::trace::line("line device %u refused: channels=%u, more than a device has (%u): "
                       "not used",
                       device, channels, max_device_channels);
  }
  return false;
}

// Event thread, inside event 11; takes the trace's own lock only while the
// trace is on, and calls nothing else.
uint32_t clamp_received(const void* call, uint32_t reported) noexcept {
  const uint32_t kept = static_cast<uint32_t>(board::block_size);
  if (board::trace::on() && board::trace::first_refusal(call)) {
    board::trace::line("DivaReceiveData length refused: call=" VX_DIVA_TRACE_POINTER
                       ", length=%u, more than the block of %u: on_audio gets %u "
                       "(said once per call)",
                       board::trace::hex(call), reported, kept, kept);
  }
  return kept;
}

// Event thread, inside event 0 and the dispatch gate, so the table stays as
// it is. Takes a share of a channel's call only when it has one; calls no
// board operation and no listener.
bool held_handle(const channel_table& table, const void* handle) noexcept {
  if (handle == table.session()->application()) {
    if (board::trace::on()) {
      board::trace::event(board::event_offered, handle, 0,
                          "ignored: the registration handle", -1);
    }
    return true;
  }
  for (uint32_t index = 0; index < table.size(); ++index) {
    const channel_imp* const channel = table.at(index);
    if (!channel->holds_call_handle(handle)) continue;
    if (board::trace::on()) {
      board::trace::event(board::event_offered, handle, 0, "ignored: already a call",
                          static_cast<long>(channel->index()));
    }
    return true;
  }
  return false;
}

}  // namespace board_input
}  // namespace telephonic
}  // namespace virelo
