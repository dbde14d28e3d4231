// What a channel does for the board events of its call (all but the audio
// events, which are in channel_audio.cpp).
//
// Thread: every function here runs on the board's event thread, called by
// the dispatcher with a share of the call the event is for, while the event
// counts as a user of the channel (channel_users.h), which keeps it alive.
// None holds a lock; each calls the listener (or the observer) at most
// once, through timed_notify(), which times it for the call's report, and a listener may call any operation of the channel
// (hangup and dial included) or engine::terminate. Each works on its own
// call: what the listener does to the channel meanwhile (a hangup, a new
// dial) is not undone or redone here. A notification with no listener
// attached, or one that throws, leaves the event's board operations as they
// are.
#include <cstring>

#include "board/constants.h"
#include "board/traced_calls.h"
#include "telephonic/call_context.h"
#include "telephonic/channel_imp.h"
#include "telephonic/empty_text.h"
#include "telephonic/notify.h"

namespace virelo {
namespace telephonic {

void channel_imp::on_connected_event(const call_ptr& c) {
  c->figures.connected(steady_now_ns());
  if (channel_listener* l = current_listener()) {
    if (c->offered()) {
      timed_notify(*c, [l] { l->on_incoming_connected(module_empty_text()); });
    } else {
      timed_notify(*c, [l] { l->on_connected(); });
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
  // Stored through the slot: an application hangup that took the call out
  // while the board was asked still leaves this word for get_cause.
  call_slot_.set_cause(*c, cause);
  const bool reason_one =
      c->offered() || streaming.load(std::memory_order_acquire) || cause != 0;
  // Said before the listener hears of it: a hangup or a redial from inside
  // on_disconnected still reports the far end's disconnect.
  c->figures.say_end(call_end_far_end, reason_one ? 1 : 2);
  if (channel_listener* l = current_listener()) {
    timed_notify(*c, [l, reason_one] { l->on_disconnected(reason_one ? 1 : 2); });
  }
  // The hangup that follows ends this call only. A call dialled meanwhile,
  // also by the listener from inside on_disconnected (a redial), replaces
  // it and goes on, with its flags.
  (void)end_call(c, call_end_far_end);
}

void channel_imp::on_dtmf_event(const call_ptr& c, uint32_t parameter) {
  (void)DivaClearDTMFBuffer(c->handle());
  call_figures::bump(c->figures.digits);
  if (channel_listener* l = current_listener()) {
    timed_notify(*c, [l, parameter] { l->on_dtmf(static_cast<char>(parameter & 0xFFu)); });
  }
}

void channel_imp::on_event23(const call_ptr& c) {
  if (channel_listener* l = current_listener()) {
    if (streaming.load(std::memory_order_acquire)) {
      timed_notify(*c, [l] { l->on_event23_streaming(); });
    } else {
      timed_notify(*c, [l] { l->on_event23(); });
    }
  }
}

void channel_imp::on_event24(const call_ptr& c) {
  if (streaming.load(std::memory_order_acquire)) return;
  if (channel_listener* l = current_listener()) timed_notify(*c, [l] { l->on_event24(); });
}

void channel_imp::on_other_event(const call_ptr& c, int32_t event, uint32_t parameter) {
  if (call_observer* o = observer_for(1)) {
    timed_notify(*c, [o, event, parameter] { o->on_board_event(event, parameter); });
  }
}

}  // namespace telephonic
}  // namespace virelo
