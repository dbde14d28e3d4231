// Audio streaming on a channel: write_audio on the application side, and the
// handlers of the board's data-available (11) and data-sent (12) events.
//
// Outgoing blocks are paced by incoming ones: every block received from the
// board releases at most one queued block to it, and a block handed to the
// board stays with its call until the board confirms it or the call closes.
#include <cstring>

#include "board/constants.h"
#include "board/traced_calls.h"
#include "pool/buffer_cache.h"
#include "telephonic/board_input.h"
#include "telephonic/channel_imp.h"
#include "telephonic/notify.h"

namespace virelo {
namespace telephonic {

// Any thread, also from inside a listener notification.
// Every refusal is counted for the call's report (refuse()).
int32_t channel_imp::write_audio(const void* data, uint16_t length) {
  constexpr int32_t queued = 0;
  // This call among the queue's producers: the channel's last user waits
  // for it (channel_imp.h).
  audio_send_queue::producing writing(send_queue);
  if (data == nullptr && length != 0) return refuse();
  // The limit is checked before a buffer is taken: a refused write keeps
  // none. Writers on several threads may each pass the check at once.
  const uint32_t limit = queue_limit_.load(std::memory_order_relaxed);
  if (limit != 0 && send_queue.count() >= limit) return refuse();

  // The buffer comes from this thread's cache of idle ones, else the depot,
  // else the pool (buffer_cache.h); refused only when none of them has one.
  // From here its one owner gives it back if it goes no further.
  if (blocks_cache_ == nullptr) return refuse();
  owned_buffer<audio_buffer> block = blocks_cache_->make();
  if (!block) return refuse();

  if (std::size_t(length) + block->length > board::block_size) return refuse();
  if (length != 0) std::memcpy(block->data + block->length, data, length);
  block->length = static_cast<uint16_t>(block->length + length);
  writing.push(std::move(block));
  return queued;
}

// Any thread: the queued blocks go back to the pool on this thread.
uint32_t channel_imp::flush_audio() {
  const use in_use(*this, channel_users::operation);
  const std::size_t dropped = send_queue.drain().size();
  flushed_.fetch_add(dropped, std::memory_order_relaxed);
  return dropped > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dropped);
}

// Any thread: a snapshot, which may be stale as soon as it is read.
uint32_t channel_imp::get_queued_audio() {
  const use in_use(*this, channel_users::operation);
  return send_queue.count();
}

std::size_t channel_imp::send_queue_size() { return send_queue.count(); }

std::size_t channel_imp::sent_queue_size() {
  const call_ptr c = call_slot_.load();
  return c ? c->at_board() : 0;
}

// Event thread (event 11). Receives blocks into the ring and, for each one,
// hands the oldest queued block to the board on call c, until the board has
// nothing more, the queue runs dry, or the board refuses. Calls on_audio
// with no lock held; a listener that hangs up or dials there ends c, and
// with it the loop, before the next board call. Counts for c's report
// with relaxed stores (call_figures.h): no lock, no allocation.
void channel_imp::handle_data_available(call& c) {
  call_figures& figures = c.figures;
  // The gap between data-available events costs a clock read per event,
  // the one cost of the report on the block's path: taken only while a call
  // observer is attached. Relaxed: a figure, it guards nothing.
  if (observer_.load(std::memory_order_relaxed) != 0) figures.data_available(coarse_now_ns());
  // One length for both directions: the received length, then the length
  // of the outgoing block.
  uint32_t length = 0;
  for (;;) {
    if (c.ended()) return;
    const uint32_t index = receive_index.load(std::memory_order_relaxed);
    uint8_t* const block = receive_ring[index];
    if (DivaReceiveData(c.handle(), block, board::block_size, &length) != 0) return;
    if (length == 0) return;
    if (length > board::block_size) length = board_input::clamp_received(c.handle(), length);
    receive_index.store((index + 1) & (receive_ring_blocks - 1), std::memory_order_relaxed);
    call_figures::bump(figures.received);

    // Loaded anew for every block, so that a listener detached meanwhile
    // hears no more of this event.
    if (streaming.load(std::memory_order_acquire)) {
      if (channel_listener* l = current_listener()) {
        call_figures::bump(figures.to_listener);
        timed_notify(c, [l, block, length] { l->on_audio(block, length); });
      }
    }
    if (c.ended()) return;

    // The front block leaves the queue and joins c's blocks at the board
    // before DivaSendData, which may read it until the board confirms it or
    // c is closed: c owns it from here. Only this thread confirms c's
    // blocks, and c cannot close while this event is in progress (it is
    // parked if it leaves the channel meanwhile), so the block stays put
    // while DivaSendData reads it.
    length = 0;
    if (owned_buffer<audio_buffer> outgoing = send_queue.take_front()) {
      const audio_buffer* const sent = outgoing.get();
      length = sent->length;
      c.hand_over(std::move(outgoing));
      call_figures::bump(figures.handed);
      if (DivaSendData(c.handle(), sent->data, length, board::send_flags) != 0) return;
    } else if (send_queue.pushed() != figures.start().written) {
      // A block was due and the application, which has written for this
      // call, had none queued.
      call_figures::bump(figures.late);
    }
    if (length == 0) return;
  }
}

// Event thread (event 12): the oldest block handed to the board for c is
// done, and goes back to this thread's cache. Calls nothing outside the
// module.
void channel_imp::handle_data_sent(call& c) {
  if (c.confirm_oldest()) call_figures::bump(c.figures.confirmed);
}

}  // namespace telephonic
}  // namespace virelo
