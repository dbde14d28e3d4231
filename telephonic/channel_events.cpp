// What a channel does for the board events of its call (all but the audio
// events, which are in channel_audio.cpp).
//
// Thread: every function here runs on the board's event thread, called by
// the dispatcher with a share of the call the event is for, while it keeps
// the channel alive and counts the event in the channel's
// events_in_progress word. None holds a lock; each calls the listener at most once,
// through notify(), and a listener may call any operation of the channel
// (hangup and dial included) or engine::terminate. Each works on its own
// call: what the listener does to the channel meanwhile (a hangup, a new
// dial) is not undone or redone here. A notification with no listener
// attached, or one that throws, leaves the event's board operations as they
// are.
#include <cstring>
#include <thread>

#include "board/constants.h"
#include "board/traced_calls.h"
#include "telephonic/call_context.h"
#include "telephonic/channel_imp.h"
#include "telephonic/empty_text.h"
#include "telephonic/notify.h"

namespace virelo {
namespace telephonic {

void channel_imp::on_connected_event(const call_ptr& c) {
  if (channel_listener* l = current_listener()) {
    if (c->offered()) {
      notify([l] { l->on_incoming_connected(module_empty_text()); });
    } else {
      notify([l] { l->on_connected(); });
    }
  }
  // If the listener hung up, or dialled a new call, the call has ended and
  // the echo canceller is left alone.
  if (!c->ended()) (void)DivaEnableEchoCanceller(c->handle(), 1);
}

void channel_imp::on_disconnected_event(const call_ptr& c) {
  // A fresh record each time: its size first, the rest zero. A failing call
  // leaves it so, which reads as no cause.
  alignas(uint32_t) unsigned char record[board::call_info_record_size] = {};
  const uint32_t size = board::call_info_record_size;
  std::memcpy(record, &size, sizeof size);
  uint32_t cause = 0;
  if (DivaGetCallInfo(c->handle(), record) == 0) {
    std::memcpy(&cause, record + board::call_info_cause_offset, sizeof cause);
  }
  c->set_cause(cause);
  const bool reason_one =
      c->offered() || streaming.load(std::memory_order_acquire) || cause != 0;
  // Calls made from here on, on this thread, are the listener's.
  const uint64_t serial_before = call_context::next_serial();
  if (channel_listener* l = current_listener()) {
    notify([l, reason_one] { l->on_disconnected(reason_one ? 1 : 2); });
  }
  // The call the channel holds as the listener returns is ended: this call,
  // or one the listener dialled from inside on_disconnected. A call that
  // another thread put in is left alone: it was not told of the disconnect.
  const call_ptr now = call_slot_.load();
  if (!now) return;
  const bool listeners_own =
      now->maker() == std::this_thread::get_id() && now->serial() > serial_before;
  if (now == c || listeners_own) {
    streaming.store(false, std::memory_order_release);
    (void)end_call(now);
    tag.store(0, std::memory_order_release);
  }
}

void channel_imp::on_dtmf_event(const call_ptr& c, uint32_t parameter) {
  (void)DivaClearDTMFBuffer(c->handle());
  if (channel_listener* l = current_listener()) {
    notify([l, parameter] { l->on_dtmf(static_cast<char>(parameter & 0xFFu)); });
  }
}

void channel_imp::on_event23(const call_ptr& c) {
  (void)c;
  if (channel_listener* l = current_listener()) {
    if (streaming.load(std::memory_order_acquire)) {
      notify([l] { l->on_event23_streaming(); });
    } else {
      notify([l] { l->on_event23(); });
    }
  }
}

void channel_imp::on_event24(const call_ptr& c) {
  (void)c;
  if (streaming.load(std::memory_order_acquire)) return;
  if (channel_listener* l = current_listener()) notify([l] { l->on_event24(); });
}

}  // namespace telephonic
}  // namespace virelo
