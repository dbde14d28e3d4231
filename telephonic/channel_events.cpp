// What a channel does for the board events of its call (all but the audio
// events, which are in channel_audio.cpp).
//
// Thread: every function here runs on the board's event thread, called by
// the dispatcher while it keeps the channel alive and counts the event as a
// user of the listener (listener_use.h). None holds a lock; each calls the
// listener at most once, through notify(), and a listener may call any
// operation of the channel (hangup and dial included) or engine::terminate.
// An event for a channel without a call does nothing; a notification with no
// listener attached, or one that throws, leaves the event's board operations
// as they are.
#include <cstring>

#include "board/constants.h"
#include "board/traced_calls.h"
#include "telephonic/channel_imp.h"
#include "telephonic/empty_text.h"
#include "telephonic/notify.h"

namespace virelo {
namespace telephonic {

void channel_imp::on_connected_event() {
  if (!call_handle.load()) return;
  if (channel_listener* l = current_listener()) {
    if (incoming.load(std::memory_order_acquire)) {
      notify([l] { l->on_incoming_connected(module_empty_text()); });
    } else {
      notify([l] { l->on_connected(); });
    }
  }
  // The call as it is after the listener returned: if the listener hung up,
  // there is none, and the echo canceller is left alone.
  const board::shared_handle call = call_handle.load();
  if (call) (void)DivaEnableEchoCanceller(call.get(), 1);
}

void channel_imp::on_disconnected_event() {
  uint32_t cause = 0;
  {
    const board::shared_handle call = call_handle.load();
    if (!call) return;
    // A fresh record each time: its size first, the rest zero. A failing
    // call leaves it so, which reads as no cause.
    alignas(uint32_t) unsigned char record[board::call_info_record_size] = {};
    const uint32_t size = board::call_info_record_size;
    std::memcpy(record, &size, sizeof size);
    (void)DivaGetCallInfo(call.get(), record);
    std::memcpy(&cause, record + board::call_info_cause_offset, sizeof cause);
  }
  this->cause.store(cause, std::memory_order_release);
  const bool reason_one = incoming.load(std::memory_order_acquire) ||
                          streaming.load(std::memory_order_acquire) || cause != 0;
  if (channel_listener* l = current_listener()) {
    notify([l, reason_one] { l->on_disconnected(reason_one ? 1 : 2); });
  }
  // Also ends a call the listener dialled from inside on_disconnected.
  hangup();
}

void channel_imp::on_dtmf_event(uint32_t parameter) {
  {
    const board::shared_handle call = call_handle.load();
    if (!call) return;
    (void)DivaClearDTMFBuffer(call.get());
  }
  if (channel_listener* l = current_listener()) {
    notify([l, parameter] { l->on_dtmf(static_cast<char>(parameter & 0xFFu)); });
  }
}

void channel_imp::on_event23() {
  if (!call_handle.load()) return;
  if (channel_listener* l = current_listener()) {
    if (streaming.load(std::memory_order_acquire)) {
      notify([l] { l->on_event23_streaming(); });
    } else {
      notify([l] { l->on_event23(); });
    }
  }
}

void channel_imp::on_event24() {
  if (!call_handle.load() || streaming.load(std::memory_order_acquire)) return;
  if (channel_listener* l = current_listener()) notify([l] { l->on_event24(); });
}

}  // namespace telephonic
}  // namespace virelo
