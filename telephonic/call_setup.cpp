// Placing and answering calls: dial, answer, and the hand-over of an offered
// call from the dispatcher.
#include "board/constants.h"
#include "board/traced_calls.h"
#include "telephonic/call_context.h"
#include "telephonic/channel_imp.h"

namespace virelo {
namespace telephonic {

namespace {

// Sets each property on call in order; 0, or the first failure's code.
template <std::size_t N>
DivaResult set_properties(void* call, const board::call_property (&properties)[N]) {
  for (const board::call_property& property : properties) {
    uint32_t value = property.value;
    const DivaResult result =
        DivaSetCallProperties(call, property.number, &value, board::call_property_size);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

// Any thread. The blocks not yet handed to the board go back to the pool;
// those at the board stay with the call they were handed to, which lets go
// of them once it has been closed.
uint32_t channel_imp::drop_queued_audio() {
  const std::size_t dropped = send_queue.drain().size();
  return dropped > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dropped);
}

// Any thread, also two at once on one channel: each makes a call of its own
// and puts it in; the one put in last stays.
uint32_t channel_imp::dial(const char* number) {
  const use in_use(*this, channel_users::operation);
  const uint32_t dropped = drop_queued_audio();

  void* const context = call_context::make(index_, call_context::next_serial());
  DivaCallHandle raw = nullptr;
  const DivaResult created = DivaCreateCall(session_->application(), context, &raw);
  if (created != 0) return created;
  // Without memory for the call, the new handle is closed at once and the
  // channel keeps what it held.
  const call_ptr c = call::make(session_, raw, call::kind::dialled, context);
  c->figures.dropped(dropped);
  c->figures.start_from(counts_now());
  // The old call, if any, is reported as replaced, and closes here unless
  // somebody else still holds a share of it, after the slot already holds
  // the new one.
  (void)retire([this, &c] { return call_slot_.replace(c); }, call_end_replaced);

  DivaResult result = set_properties(c->handle(), board::dial_properties);
  // A dial on another thread that replaced this call meanwhile has the
  // channel now: this call closes without being dialled, as if that dial
  // had come just after this one.
  if (result == 0 && c->ended()) return 0;
  if (result == 0) result = DivaDial(c->handle(), number);
  if (result != 0) (void)end_call(c, call_end_setup_failed, media::untouched);
  return result;
}

// Any thread: answers the call the channel holds now.
uint32_t channel_imp::answer() {
  const use in_use(*this, channel_users::operation);
  return answer_call(call_slot_.load());
}

uint32_t channel_imp::answer_call(const call_ptr& c) {
  // Audio queued so far is not this call's. A call another thread has put
  // in meanwhile (a dial) emptied the queue itself, and what was written
  // since is that call's: left alone.
  if (c == nullptr || !c->ended()) {
    const uint32_t dropped = drop_queued_audio();
    if (c) c->figures.dropped(dropped);
  }
  void* const handle = c ? c->handle() : nullptr;
  const DivaResult result = set_properties(handle, board::answer_properties);
  if (result != 0) {
    // The same end as a failed DivaAnswer's hangup, but for the media
    // stops: nothing was started on the call.
    (void)end_call(c, call_end_setup_failed, media::untouched);
    return result;
  }
  // Replaced meanwhile (a dial took the channel): closed without being
  // answered, so the caller is not answered and dropped at once.
  if (c && c->ended()) return 0;
  // Whatever DivaAnswer says, the call stays held; the dispatcher hangs up
  // when it failed.
  return DivaAnswer(handle, c ? c->context() : nullptr, board::answer_flags);
}

// Event thread.
bool channel_imp::take_offered_call(const call_ptr& offered) {
  // Nobody else has a share of the call before the claim succeeds, so its
  // context may still change to name this channel (its serial stays).
  offered->set_context(call_context::make(index_, offered->serial()));
  offered->figures.start_from(counts_now());
  // Asked again in the claim's step: set_accept_offers and set_listener
  // wait for it (channel_imp.h).
  return call_slot_.claim_if_idle(offered, [this] { return takes_offers(); });
}

}  // namespace telephonic
}  // namespace virelo
