// The channel's simple operations, hangup and the operations that hand a
// request straight to the board.
#include "telephonic/channel_imp.h"

#include "board/traced_calls.h"

namespace virelo {
namespace telephonic {

channel_imp::channel_imp(board::shared_handle app) : app_handle(std::move(app)) {}

channel_imp::~channel_imp() = default;

// Any thread. Sequentially consistent: pairs with the listener_use count
// (listener_use.h), and the event thread that loads the new listener sees
// it whole. Waits for events of other threads that may still call the
// listener replaced; not for those of this thread.
void channel_imp::set_listener(channel_listener* l) {
  listener.store(l, std::memory_order_seq_cst);
  listener_users_.wait_for_other_threads();
}

int32_t channel_imp::get_state() { return call_handle.has_call() ? state_in_call : state_idle; }

bool channel_imp::get_flag() { return false; }

int32_t channel_imp::get_kind() { return 2; }

void channel_imp::set_tag(uint32_t value) { tag.store(value, std::memory_order_release); }

uint32_t channel_imp::get_tag() { return tag.load(std::memory_order_acquire); }

uint32_t channel_imp::get_cause() { return cause.load(std::memory_order_acquire); }

void channel_imp::enable_streaming() { streaming.store(true, std::memory_order_release); }

// Any thread; the event thread calls it after a disconnect.
void channel_imp::hangup() {
  incoming.store(false, std::memory_order_seq_cst);
  streaming.store(false, std::memory_order_release);
  end_call(nullptr);
  // Again, once the slot is empty: an offered call claimed between the first
  // clear and the emptying (and closed by it) may have set the mark since.
  incoming.store(false, std::memory_order_seq_cst);
  tag.store(0, std::memory_order_release);
}

// Event thread: ends an offered call whose answer failed, unless a dial on
// another thread has replaced it meanwhile.
void channel_imp::hangup_call(const board::shared_handle& call) {
  incoming.store(false, std::memory_order_seq_cst);
  streaming.store(false, std::memory_order_release);
  end_call(&call);
  incoming.store(false, std::memory_order_seq_cst);
  tag.store(0, std::memory_order_release);
}

void channel_imp::end_call(const board::shared_handle* only) {
  board::shared_handle held = call_handle.load();
  if (!held || (only && held != *only)) return;
  // Through the interface, as an application would, so that each sees the
  // call the channel holds.
  (void)disable_dtmf_report();
  (void)stop_voice_file();
  // Empty the field first, then let go of the share taken out of it: the
  // call is closed now unless an event handler still holds a share, in which
  // case it closes as that handler lets go.
  if (only) {
    call_handle.replace_if(*only, board::shared_handle());
  } else {
    call_handle.exchange(board::shared_handle());
  }
}

// The forwarding operations hold a share of the call for the length of the
// board call, so that a hangup on another thread cannot close the handle
// under it. On an idle channel the board gets a null handle.
uint32_t channel_imp::send_dtmf(const char* digits) {
  const board::shared_handle call = call_handle.load();
  return DivaSendDTMF(call.get(), digits);
}

uint32_t channel_imp::send_voice_file(const char* file_name, bool continuous, uint32_t format) {
  const board::shared_handle call = call_handle.load();
  return DivaSendVoiceFile(call.get(), file_name, continuous ? 1u : 0u, format);
}

uint32_t channel_imp::stop_voice_file() {
  const board::shared_handle call = call_handle.load();
  return DivaStopSendingVoiceFile(call.get());
}

uint32_t channel_imp::enable_dtmf_report() {
  const board::shared_handle call = call_handle.load();
  return DivaReportDTMF(call.get(), 1);
}

uint32_t channel_imp::disable_dtmf_report() {
  const board::shared_handle call = call_handle.load();
  return DivaReportDTMF(call.get(), 0);
}

}  // namespace telephonic
}  // namespace virelo
