#include "telephonic/dispatcher.h"

#include "board/constants.h"
#include "board/traced_calls.h"
#include "board/trace.h"
#include "telephonic/board_input.h"
#include "telephonic/call.h"
#include "telephonic/call_context.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/channel_table.h"

namespace virelo {
namespace telephonic {
namespace {

// Event thread: the trace line of one event and where it went, when the
// trace is on. index is the channel's place in the table, or -1.
void trace_event(int32_t event, const void* object, uint32_t parameter, const char* outcome,
                 long index = -1) {
  if (board::trace::on()) board::trace::event(event, object, parameter, outcome, index);
}

// Event thread. The first idle channel in table order that takes offers (a
// listener attached, offers accepted) takes the offered call and answers it
// at once: a call answered where no listener hears of it would be lost.
// With none left, or no engine, the call is closed and nobody is told. The
// table is read only while choosing; the answer may deliver nested events
// (whose listener may terminate), so the chosen channel is held as a user
// and the table not touched after.
void take_offered_call(const channel_table* table, void* handle) {
  if (table == nullptr) {
    trace_event(board::event_offered, handle, 0, "closed: no engine");
    (void)DivaCloseCall(handle);
    return;
  }
  if (board_input::held_handle(*table, handle)) return;  // its holder keeps it
  // The dispatcher's own share until the hand-over is finished. Without
  // memory for it the call is closed at once.
  const call_ptr offered =
      call::make(table->session(), handle, call::kind::offered,
                 call_context::make(0, call_context::next_serial()));

  channel_imp* chosen = nullptr;
  for (uint32_t index = 0; index < table->size(); ++index) {
    channel_imp* const channel = table->at(index);
    // Claimed atomically: a dial on another thread may have taken the
    // channel since it looked idle, or the application refused offers on
    // it; then the next channel is asked.
    if (channel->idle() && channel->takes_offers() && channel->take_offered_call(offered)) {
      chosen = channel;
      break;
    }
  }
  if (chosen == nullptr) {
    trace_event(board::event_offered, handle, 0, "closed: no idle channel");
    return;  // our share was the only one: the call closes here
  }
  trace_event(board::event_offered, handle, 0, "channel", chosen->index());

  const channel_imp::use in_use(*chosen, channel_users::operation);
  if (chosen->answer_call(offered) != 0) (void)chosen->end_call(offered, call_end_setup_failed);
  // Letting go of our share closes the call if answering dropped it.
}

// Event thread, inside the event's scope: the channel's handler for the
// event, on call c. Every event that may notify the listener counts as a
// user of the channel for its whole length: that keeps the channel alive if
// the listener terminates the engine, and lets set_listener wait for it.
void dispatch_to_channel(channel_imp& channel, const call_ptr& c, int32_t event,
                         uint32_t parameter) {
  const channel_imp::use in_event(channel, channel_users::event);
  switch (event) {
    case board::event_connected: channel.on_connected_event(c); break;
    case board::event_disconnected: channel.on_disconnected_event(c); break;
    case board::event_dtmf: channel.on_dtmf_event(c, parameter); break;
    case board::event_23: channel.on_event23(c); break;
    case board::event_24: channel.on_event24(c); break;
    default: channel.on_other_event(c, event, parameter); break;
  }
}

void dispatch(int32_t event, void* object, uint32_t parameter) {
  // An offered call without a handle is nothing to answer or close.
  if (event == board::event_offered && object == nullptr) {
    trace_event(event, object, parameter, "ignored: no call");
    return;
  }
  dispatch_gate::event_scope scope;
  if (event == board::event_offered) {
    take_offered_call(scope.table(), object);
    return;
  }
  if (scope.table() == nullptr) {
    trace_event(event, object, parameter, "ignored: no engine");
    return;
  }
  // The context names the channel by its place in the table, and the call
  // by its serial (call_context.h). The gate keeps the table and its
  // channels whole until this event takes its own hold below: a terminate
  // on another thread waits for the event, and none can run on this one
  // before a listener is called.
  channel_imp* const channel = scope.table()->at(call_context::index_of(object));
  if (channel == nullptr) {
    trace_event(event, object, parameter, "ignored: not a call");
    return;
  }
  if (event == board::event_data_available || event == board::event_data_sent) {
    // The audio events take no share of their call: they count as the
    // channel's users first, and a call that leaves the channel meanwhile
    // waits for them (channel_imp.h). Event 12 calls no listener.
    const channel_imp::use in_event(*channel, channel_users::event);
    call* const audio_call = channel->peek_call_for(object);
    if (audio_call == nullptr) {
      trace_event(event, object, parameter, "ignored: not the channel's call", channel->index());
      return;
    }
    trace_event(event, object, parameter, "channel", channel->index());
    if (event == board::event_data_sent) {
      channel->handle_data_sent(*audio_call);
    } else {
      channel->handle_data_available(*audio_call);
    }
    return;
  }
  const call_ptr c = channel->call_for(object);
  if (!c) {
    // A call that has ended, or a value that names no call of this channel.
    trace_event(event, object, parameter, "ignored: not the channel's call", channel->index());
    return;
  }
  trace_event(event, object, parameter, "channel", channel->index());
  // Every other event of the call goes on to the channel's observer.
  dispatch_to_channel(*channel, c, event, parameter);
}

}  // namespace
}  // namespace telephonic
}  // namespace virelo

extern "C" void vx_diva_on_board_event(void* context, int32_t event, void* object,
                                       uint32_t parameter) noexcept {
  (void)context;  // the engine is found through the singleton
  try {
    virelo::telephonic::dispatch(event, object, parameter);
  } catch (...) {
    // Nothing may unwind into the board's thread. What a listener throws is
    // caught around each notification (notify.h); what can still end up
    // here is no memory for an offered call's share (the call was closed
    // already). The event is dropped.
  }
}
