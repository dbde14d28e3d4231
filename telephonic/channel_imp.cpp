// The channel's simple operations, hangup and the operations that hand a
// request straight to the board.
#include "telephonic/channel_imp.h"

#include "board/traced_calls.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

channel_imp::channel_imp(session_ptr session, uint32_t index)
    : session_(std::move(session)), index_(index) {}

channel_imp::~channel_imp() = default;

namespace {
// Every operation of the channel interface below is a user of the channel
// for its length (channel_users.h).
constexpr uint64_t operation = channel_users::operation;
}  // namespace

// Any thread. Sequentially consistent: pairs with the event's count in the
// users word, and the event thread that loads the new listener sees it
// whole. On an application thread it waits for the events that may still
// call the listener replaced; on the event thread it does not wait: every
// event in progress is its own thread's (the board has one event thread),
// and would never end while it waited.
void channel_imp::set_listener(channel_listener* l) {
  const use in_use(*this, operation);
  listener.store(l, std::memory_order_seq_cst);
  if (dispatch_gate::inside_event()) return;
  spin_wait([this] { return !users_.events_in_progress(); });
}

int32_t channel_imp::get_state() {
  const use in_use(*this, operation);
  return call_slot_.has_call() ? state_in_call : state_idle;
}

bool channel_imp::get_flag() { return false; }

int32_t channel_imp::get_kind() { return 2; }

// get_flag and get_kind touch nothing of the channel: no user needed.
void channel_imp::set_tag(uint32_t value) {
  const use in_use(*this, operation);
  tag.store(value, std::memory_order_release);
}

uint32_t channel_imp::get_tag() {
  const use in_use(*this, operation);
  return tag.load(std::memory_order_acquire);
}

uint32_t channel_imp::get_cause() {
  const use in_use(*this, operation);
  return call_slot_.cause();
}

void channel_imp::enable_streaming() {
  const use in_use(*this, operation);
  streaming.store(true, std::memory_order_release);
}

// Any thread: ends the call the channel holds now; on an idle channel the
// flags are cleared all the same. A call that another thread put in
// meanwhile is left alone, flags and all.
void channel_imp::hangup() {
  const use in_use(*this, operation);
  if (const call_ptr c = call_slot_.load()) {
    (void)end_call(c);
  } else {
    call_slot_.if_idle([this] { clear_call_flags(); });
  }
}

bool channel_imp::end_call(const call_ptr& c, media stops) {
  // A call that has left the channel already is closing: nothing to stop.
  if (!c || c->ended()) return false;
  if (stops == media::stop) {
    (void)DivaReportDTMF(c->handle(), 0);
    (void)DivaStopSendingVoiceFile(c->handle());
  }
  return call_slot_.remove_if(c, [this] { clear_call_flags(); });
}

void channel_imp::clear_call_flags() noexcept {
  streaming.store(false, std::memory_order_release);
  tag.store(0, std::memory_order_release);
}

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
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaSendDTMF(handle_of(c), digits);
}

uint32_t channel_imp::send_voice_file(const char* file_name, bool continuous, uint32_t format) {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaSendVoiceFile(handle_of(c), file_name, continuous ? 1u : 0u, format);
}

uint32_t channel_imp::stop_voice_file() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaStopSendingVoiceFile(handle_of(c));
}

uint32_t channel_imp::enable_dtmf_report() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 1);
}

uint32_t channel_imp::disable_dtmf_report() {
  const use in_use(*this, operation);
  const call_ptr c = call_slot_.load();
  return DivaReportDTMF(handle_of(c), 0);
}

}  // namespace telephonic
}  // namespace virelo
