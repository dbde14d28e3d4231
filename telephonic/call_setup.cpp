// Placing and answering calls: dial, answer, and the hand-over of an offered
// call from the dispatcher.
#include "board/constants.h"
#include "board/dssdk.h"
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

// Any thread. Queued audio belongs to the previous call: it goes back to the
// pool, one queue after the other.
void channel_imp::empty_queues() {
  {
    boost::lock_guard<boost::mutex> lock(send_mutex);
    send_queue.clear();
  }
  {
    boost::lock_guard<boost::mutex> lock(sent_mutex);
    sent_queue.clear();
  }
}

void channel_imp::drop_call(board::shared_handle& call) {
  call_handle.replace_if(call, board::shared_handle());
  call.reset();
}

// Application thread.
uint32_t channel_imp::dial(const char* number) {
  empty_queues();

  DivaCallHandle raw = nullptr;
  const DivaResult created = DivaCreateCall(app_handle.get(), this, &raw);
  if (created != 0) return created;
  // Without memory for the share, the new call is closed at once and the
  // channel keeps what it held.
  board::shared_handle call(raw, &DivaCloseCall);
  // The old call, if any, is released as the returned share is dropped here,
  // after the slot already holds the new one.
  call_handle.exchange(call);

  DivaResult result = set_properties(call.get(), board::dial_properties);
  if (result == 0) result = DivaDial(call.get(), number);
  if (result != 0) drop_call(call);
  return result;
}

// Any thread; the dispatcher uses answer_call for the call it hands over.
uint32_t channel_imp::answer() { return answer_call(call_handle.load()); }

uint32_t channel_imp::answer_call(const board::shared_handle& call) {
  empty_queues();
  const DivaResult result = set_properties(call.get(), board::answer_properties);
  if (result != 0) {
    board::shared_handle dropped = call;
    drop_call(dropped);
    return result;
  }
  // Whatever DivaAnswer says, the call stays held; the dispatcher hangs up
  // when it failed.
  return DivaAnswer(call.get(), this, board::answer_flags);
}

// Event thread.
bool channel_imp::take_offered_call(const board::shared_handle& call) {
  if (!call_handle.replace_if(board::shared_handle(), call)) return false;
  incoming.store(true, std::memory_order_release);
  return true;
}

}  // namespace telephonic
}  // namespace virelo
