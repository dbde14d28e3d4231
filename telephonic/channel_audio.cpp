// Audio streaming on a channel: write_audio on the application side, and the
// handlers of the board's data-available (11) and data-sent (12) events.
//
// Outgoing blocks are paced by incoming ones: every block received from the
// board releases at most one queued block to it, and a block handed to the
// board stays referenced in sent_queue until the board confirms it.
#include <cstring>

#include "board/constants.h"
#include "board/traced_calls.h"
#include "pool/audio_cache.h"
#include "pool/pool_factory.h"
#include "telephonic/channel_imp.h"
#include "telephonic/notify.h"

namespace virelo {
namespace telephonic {

// Any thread, also from inside a listener notification.
int32_t channel_imp::write_audio(const void* data, uint16_t length) {
  constexpr int32_t queued = 0;
  constexpr int32_t refused = 1;
  if (data == nullptr && length != 0) return refused;

  pool<audio_buffer>* buffers = pool_factory::instance()->get_pool();
  if (buffers == nullptr) return refused;
  // The buffer comes from this thread's cache of idle ones, else the depot,
  // else the pool (audio_cache.h); refused only when none of them has one.
  // From here it goes back with the last reference, also when something
  // below throws.
  shared_buffer block;
  if (audio_buffer_cache* cache = audio_cache(buffers)) {
    audio_buffer* item = cache->create();
    if (item == nullptr) return refused;
    block = make_shared_buffer(cache, item);
  } else {
    audio_buffer* item = buffers->create();
    if (item == nullptr) return refused;
    block = make_shared_buffer(buffers, item);
  }

  if (std::size_t(length) + block->length > board::block_size) return refused;
  if (length != 0) std::memcpy(block->data + block->length, data, length);
  block->length = static_cast<uint16_t>(block->length + length);

  boost::lock_guard<boost::mutex> lock(send_mutex);
  send_queue.push_back(std::move(block));
  return queued;
}

// Any thread.
uint32_t channel_imp::flush_audio() {
  boost::lock_guard<boost::mutex> lock(send_mutex);
  const std::size_t dropped = send_queue.size();
  send_queue.clear();
  return static_cast<uint32_t>(dropped);
}

// Any thread. Relaxed: a snapshot that may be stale as soon as it is read.
uint32_t channel_imp::get_queued_audio() { return send_queue.queued(); }

std::size_t channel_imp::send_queue_size() {
  boost::lock_guard<boost::mutex> lock(send_mutex);
  return send_queue.size();
}

std::size_t channel_imp::sent_queue_size() {
  const call_ptr c = call_slot_.load();
  return c ? c->at_board() : 0;
}

// Event thread (event 11). Receives blocks into the ring and, for each one,
// hands the oldest queued block to the board on call c, until the board has
// nothing more, the queue runs dry, or the board refuses. Calls on_audio
// with no lock held; a listener that hangs up or dials there ends c, and
// with it the loop, before the next board call.
void channel_imp::handle_data_available(const call_ptr& c) {
  // One length for both directions: the received length, then the length
  // of the outgoing block.
  uint32_t length = 0;
  for (;;) {
    if (c->ended()) return;
    const uint32_t index = receive_index.load(std::memory_order_relaxed);
    uint8_t* const block = receive_ring[index];
    if (DivaReceiveData(c->handle(), block, board::block_size, &length) != 0) return;
    if (length == 0) return;
    receive_index.store((index + 1) & (receive_ring_blocks - 1), std::memory_order_relaxed);

    // Loaded anew for every block, so that a listener detached meanwhile
    // hears no more of this event.
    if (streaming.load(std::memory_order_acquire)) {
      if (channel_listener* l = current_listener()) {
        notify([l, block, length] { l->on_audio(block, length); });
      }
    }
    if (c->ended()) return;

    // The front block leaves the queue under one round trip of send_mutex
    // and joins c's blocks at the board before DivaSendData, which may read
    // it until the board confirms it or c is closed. The moved reference
    // holds it as well until DivaSendData returns.
    shared_buffer outgoing;
    length = 0;
    if (!send_queue.looks_empty()) {
      boost::lock_guard<boost::mutex> lock(send_mutex);
      if (!send_queue.empty()) outgoing = send_queue.take_front(&length);
    }
    if (outgoing) {
      c->hand_over(outgoing);
      if (DivaSendData(c->handle(), outgoing->data, length, board::send_flags) != 0) return;
    }
    if (length == 0) return;
  }
}

// Event thread (event 12): the oldest block handed to the board for c is
// done.
void channel_imp::handle_data_sent(const call_ptr& c) { c->confirm_oldest(); }

}  // namespace telephonic
}  // namespace virelo
