// The channel's simple operations, hangup and the operations that hand a
// request straight to the board.
#include "telephonic/channel_imp.h"

#include "board/traced_calls.h"

namespace virelo {
namespace telephonic {

channel_imp::channel_imp(board::shared_handle app, uint32_t index)
    : app_handle(std::move(app)), index_(index) {}

channel_imp::~channel_imp() = default;

// Any thread. Sequentially consistent: pairs with the events_in_progress
// count, and the event thread that loads the new listener sees it whole.
// On an application thread it waits for the events that may still call the
// listener replaced; on the event thread it does not wait for its own.
void channel_imp::set_listener(channel_listener* l) {
  listener.store(l, std::memory_order_seq_cst);
  events_.wait_unless_inside();
}

int32_t channel_imp::get_state() { return call_slot_.has_call() ? state_in_call : state_idle; }

bool channel_imp::get_flag() { return false; }

int32_t channel_imp::get_kind() { return 2; }

void channel_imp::set_tag(uint32_t value) { tag.store(value, std::memory_order_release); }

uint32_t channel_imp::get_tag() { return tag.load(std::memory_order_acquire); }

uint32_t channel_imp::get_cause() { return call_slot_.cause(); }

void channel_imp::enable_streaming() { streaming.store(true, std::memory_order_release); }

// Any thread: ends the call the channel holds now, if any. The flags are
// cleared either way.
void channel_imp::hangup() {
  streaming.store(false, std::memory_order_release);
  if (const call_ptr c = call_slot_.load()) (void)end_call(c);
  tag.store(0, std::memory_order_release);
}

// Event thread: ends an offered call whose answer failed, unless a dial on
// another thread has replaced it meanwhile.
void channel_imp::hangup_call(const call_ptr& c) { (void)end_call(c); }

bool channel_imp::end_call(const call_ptr& c) {
  // A call that has left the channel already is closing: nothing to stop.
  if (c->ended()) return false;
  (void)DivaReportDTMF(c->handle(), 0);
  (void)DivaStopSendingVoiceFile(c->handle());
  if (!call_slot_.remove_if(c)) return false;
  streaming.store(false, std::memory_order_release);
  tag.store(0, std::memory_order_release);
  return true;
}

void channel_imp::abandon_call(const call_ptr& c) { (void)call_slot_.remove_if(c); }

void* channel_imp::call_context() const {
  const call_ptr c = call_slot_.load();
  return c ? c->context() : nullptr;
}

bool channel_imp::is_incoming() const {
  const call_ptr c = call_slot_.load();
  return c && c->offered();
}

// The forwarding operations hold a share of the call for the length of the
// board call, so that a hangup on another thread cannot close the handle
// under it. On an idle channel the board gets a null handle.
namespace {
void* handle_of(const call_ptr& c) { return c ? c->handle() : nullptr; }
}  // namespace

uint32_t channel_imp::send_dtmf(const char* digits) {
  const call_ptr c = call_slot_.load();
  return DivaSendDTMF(handle_of(c), digits);
}

uint32_t channel_imp::send_voice_file(const char* file_name, bool continuous, uint32_t format) {
  const call_ptr c = call_slot_.load();
  return DivaSendVoiceFile(handle_of(c), file_name, continuous ? 1u : 0u, format);
}

uint32_t channel_imp::stop_voice_file() {
  const call_ptr c = call_slot_.load();
  return DivaStopSendingVoiceFile(handle_of(c));
}

uint32_t channel_imp::enable_dtmf_report() {
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 1);
}

uint32_t channel_imp::disable_dtmf_report() {
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 0);
}

}  // namespace telephonic
}  // namespace virelo
