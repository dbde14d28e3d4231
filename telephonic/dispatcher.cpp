#include "telephonic/dispatcher.h"

#include "board/constants.h"
#include "board/dssdk.h"
#include "board/shared_handle.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/engine_imp.h"
#include "telephonic/listener_use.h"

namespace virelo {
namespace telephonic {
namespace {

// Event thread. The first idle channel in table order takes the offered
// call and answers it at once; with none idle, or no engine, the call is
// closed and nobody is told.
void take_offered_call(engine_imp* engine, void* handle) {
  if (engine == nullptr) {
    (void)DivaCloseCall(handle);
    return;
  }
  // The dispatcher's own share until the hand-over is finished. Without
  // memory for it the call is closed at once.
  board::shared_handle call(handle, &DivaCloseCall);

  boost::shared_ptr<channel_imp> chosen;
  for (const boost::shared_ptr<channel_imp>& channel : engine->channel_table()) {
    if (channel->get_state() != state_idle) continue;
    // Claimed atomically: a dial on another thread may have taken the
    // channel since get_state; then the next idle channel is asked.
    if (channel->take_offered_call(call)) {
      chosen = channel;
      break;
    }
  }
  if (!chosen) return;  // our share was the only one: the call closes here

  if (chosen->answer_call(call) != 0) chosen->hangup_call(call);
  // Letting go of our share closes the call if answering dropped it.
}

// Event thread, inside the event's scope: the channel's handler for the
// event. Every event that may notify the listener counts itself as a user
// of it first, so that set_listener can wait for it.
void dispatch_to_channel(channel_imp& channel, int32_t event, uint32_t parameter) {
  if (event == board::event_data_sent) {
    // Like every call event, only while the channel has a call. Never
    // notifies.
    if (channel.get_state() == state_in_call) channel.handle_data_sent();
    return;
  }
  const listener_use::scope in_use(channel.listener_users());
  switch (event) {
    case board::event_connected: channel.on_connected_event(); break;
    case board::event_disconnected: channel.on_disconnected_event(); break;
    case board::event_data_available: channel.handle_data_available(); break;
    case board::event_dtmf: channel.on_dtmf_event(parameter); break;
    case board::event_23: channel.on_event23(); break;
    case board::event_24: channel.on_event24(); break;
    default: break;
  }
}

bool is_handled(int32_t event) noexcept {
  switch (event) {
    case board::event_offered:
    case board::event_connected:
    case board::event_disconnected:
    case board::event_data_available:
    case board::event_data_sent:
    case board::event_dtmf:
    case board::event_23:
    case board::event_24:
      return true;
    default:
      return false;
  }
}

void dispatch(int32_t event, void* object, uint32_t parameter) {
  // An offered call without a handle is nothing to answer or close.
  if (event == board::event_offered && object == nullptr) return;
  dispatch_gate::event_scope scope;
  if (event == board::event_offered) {
    take_offered_call(scope.engine(), object);
    return;
  }
  if (scope.engine() == nullptr) return;
  // Keeps the channel alive to the end of the event, even when a listener
  // terminates the engine meanwhile; released before the scope ends.
  const boost::shared_ptr<channel_imp> channel = scope.engine()->find_channel(object);
  if (channel) dispatch_to_channel(*channel, event, parameter);
}

}  // namespace
}  // namespace telephonic
}  // namespace virelo

extern "C" void vx_diva_on_board_event(void* context, int32_t event, void* object,
                                       uint32_t parameter) noexcept {
  (void)context;  // the engine is found through the singleton
  if (!virelo::telephonic::is_handled(event)) return;
  try {
    virelo::telephonic::dispatch(event, object, parameter);
  } catch (...) {
    // Nothing may unwind into the board's thread. What a listener throws is
    // caught around each notification (notify.h); what can still end up
    // here is no memory for an offered call's share (the call was closed
    // already). The event is dropped.
  }
}
