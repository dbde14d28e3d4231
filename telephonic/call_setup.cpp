// Placing and answering calls: dial, answer, and the hand-over of an offered
// call from the dispatcher.
#include <boost/make_shared.hpp>

#include "board/constants.h"
#include "board/traced_calls.h"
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

// The blocks empty_queues took out of sent_queue, and the call they had
// been handed to. As it goes out of scope (after dial or answer has
// replaced or answered the call, and also when either throws), the blocks
// go back to their pool at once if that call has been closed by then, or
// are kept until it is, and go right after its DivaCloseCall.
class channel_imp::taken_blocks {
 public:
  taken_blocks() noexcept {}
  taken_blocks(taken_blocks&& other) noexcept
      : blocks_(std::move(other.blocks_)), call_(std::move(other.call_)) {}
  taken_blocks(const taken_blocks&) = delete;
  taken_blocks& operator=(const taken_blocks&) = delete;

  // sent_mutex held: takes the queue's blocks and the name of their call.
  // Throws std::bad_alloc before it changes anything.
  void take(block_queue& queue, board::handle_watch& owner) {
    if (queue.empty()) return;
    blocks_ = boost::make_shared<parked>();
    blocks_->blocks.swap(queue);
    call_ = std::move(owner);
    owner = board::handle_watch();
  }

  ~taken_blocks() {
    // Once the call has been closed, the board is done with the blocks: they
    // go back to the pool right here.
    if (blocks_) (void)call_.keep_until_released(blocks_);
  }

 private:
  struct parked : board::kept_object {
    block_queue blocks;
  };
  boost::shared_ptr<parked> blocks_;
  board::handle_watch call_;
};

// Any thread. Queued audio belongs to the previous call: the blocks not yet
// handed to the board go back to the pool now, one queue after the other;
// those at the board are handed back with the result.
channel_imp::taken_blocks channel_imp::empty_queues(const board::shared_handle& going_on) {
  {
    boost::lock_guard<boost::mutex> lock(send_mutex);
    send_queue.clear();
  }
  taken_blocks taken;
  {
    boost::lock_guard<boost::mutex> lock(sent_mutex);
    // Blocks handed to the call that goes on for now (the one answer
    // answers, or the one a dial replaces only once it has made the new
    // call) stay at the board, which reports each of them sent before any
    // block handed to it later: their data-sent events must release
    // nothing of sent_queue. Under the same lock as the taking, so that no
    // data-sent comes between. Blocks of another call: what was owed for
    // that call is forgotten.
    if (!sent_queue.empty()) {
      if (sent_owner.names(going_on)) {
        sent_owed.fetch_add(sent_queue.size(), std::memory_order_relaxed);
      } else {
        sent_owed.store(0, std::memory_order_relaxed);
      }
    }
    taken.take(sent_queue, sent_owner);
  }
  return taken;
}

void channel_imp::drop_call(board::shared_handle& call) {
  // An idle channel carries no incoming mark: the call it was set for is
  // gone.
  if (call_handle.replace_if(call, board::shared_handle())) {
    incoming.store(false, std::memory_order_seq_cst);
  }
  call.reset();
}

// Application thread.
uint32_t channel_imp::dial(const char* number) {
  // Handed back when dial returns, after the old call has been replaced.
  // Until then the old call goes on, and the board may still report its
  // blocks sent (or keep it, when DivaCreateCall fails).
  const taken_blocks sent = empty_queues(call_handle.load());

  DivaCallHandle raw = nullptr;
  const DivaResult created = DivaCreateCall(app_handle.get(), this, &raw);
  if (created != 0) return created;
  // Without memory for the share, the new call is closed at once and the
  // channel keeps what it held.
  board::shared_handle call(raw, &DivaCloseCall);
  // The old call, if any, is released as the returned share is dropped here,
  // after the slot already holds the new one.
  call_handle.exchange(call);
  cause.store(0, std::memory_order_release);

  {
    // The old call's blocks at the board are no longer confirmed on this
    // channel: the next data-sent is for the new call.
    boost::lock_guard<boost::mutex> lock(sent_mutex);
    sent_owed.store(0, std::memory_order_relaxed);
  }

  DivaResult result = set_properties(call.get(), board::dial_properties);
  if (result == 0) result = DivaDial(call.get(), number);
  if (result != 0) drop_call(call);
  return result;
}

// Any thread; the dispatcher uses answer_call for the call it hands over.
uint32_t channel_imp::answer() { return answer_call(call_handle.load()); }

uint32_t channel_imp::answer_call(const board::shared_handle& call) {
  const taken_blocks sent = empty_queues(call);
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
  cause.store(0, std::memory_order_release);
  // A hangup or dial on another thread may have replaced the call since the
  // claim; looking again after the mark clears it in that case. Together
  // with hangup clearing the mark after it empties the slot, the channel is
  // never left idle with the mark set.
  incoming.store(true, std::memory_order_seq_cst);
  if (call_handle.load() != call) incoming.store(false, std::memory_order_seq_cst);
  return true;
}

}  // namespace telephonic
}  // namespace virelo
