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

shared_buffer channel_imp::peek_send(uint32_t* length) {
  *length = 0;
  if (send_queue.looks_empty()) return shared_buffer();
  boost::lock_guard<boost::mutex> lock(send_mutex);
  if (send_queue.empty()) return shared_buffer();
  shared_buffer block = send_queue.front();
  *length = block->length;
  return block;
}

bool channel_imp::move_front_to_sent(const shared_buffer& block, const board::shared_handle& call) {
  if (send_queue.looks_empty()) return false;
  {
    boost::lock_guard<boost::mutex> lock(send_mutex);
    if (send_queue.empty() || send_queue.front() != block) return false;
    send_queue.pop_front();  // the caller's reference keeps the block
  }
  boost::lock_guard<boost::mutex> lock(sent_mutex);
  // Changes once per call; otherwise two pointer compares.
  if (!sent_owner.names(call)) sent_owner = board::handle_watch(call);
  sent_queue.push_back(block);
  return true;
}

shared_buffer channel_imp::take_front_to_sent(uint32_t* length, const board::shared_handle& call) {
  *length = 0;
  if (send_queue.looks_empty()) return shared_buffer();
  shared_buffer block;
  {
    boost::lock_guard<boost::mutex> lock(send_mutex);
    if (send_queue.empty()) return shared_buffer();
    block = send_queue.take_front(length);  // moved out: no count changes
  }
  boost::lock_guard<boost::mutex> lock(sent_mutex);
  // Changes once per call; otherwise two pointer compares.
  if (!sent_owner.names(call)) sent_owner = board::handle_watch(call);
  sent_queue.push_back(block);
  return block;
}

void channel_imp::pop_sent() {
  // Relaxed: a hint only, both are tested again under the mutex.
  if (sent_queue.looks_empty() && sent_owed.load(std::memory_order_relaxed) == 0) return;
  boost::lock_guard<boost::mutex> lock(sent_mutex);
  // A block answer took out of the queue while its call went on: the board
  // reports it first, and it stays with the call until the call is closed.
  if (sent_owed.load(std::memory_order_relaxed) != 0) {
    sent_owed.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (!sent_queue.empty()) sent_queue.pop_front();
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
  boost::lock_guard<boost::mutex> lock(sent_mutex);
  return sent_queue.size();
}

// Event thread (event 11). Receives blocks into the ring and, for each one,
// hands the oldest queued block to the board, until the board has nothing
// more, the queue runs dry, or the board refuses. Calls on_audio with no lock
// held; a listener that hangs up or dials there ends the loop before the next
// board call.
void channel_imp::handle_data_available() {
  // The change count is read before the share, so any replacement after the
  // share was taken shows up as a changed count.
  const uint32_t started = call_handle.changes();
  const board::shared_handle call = call_handle.load();
  if (!call) return;

  // One length for both directions: the received length, then the length
  // of the outgoing block.
  uint32_t length = 0;
  for (;;) {
    if (call_handle.changes() != started) return;
    const uint32_t index = receive_index.load(std::memory_order_relaxed);
    uint8_t* const block = receive_ring[index];
    if (DivaReceiveData(call.get(), block, board::block_size, &length) != 0) return;
    if (length == 0) return;
    receive_index.store((index + 1) & (receive_ring_blocks - 1), std::memory_order_relaxed);

    // Loaded anew for every block, so that a listener detached meanwhile
    // hears no more of this event.
    if (streaming.load(std::memory_order_acquire)) {
      if (channel_listener* l = current_listener()) {
        notify([l, block, length] { l->on_audio(block, length); });
      }
    }
    if (call_handle.changes() != started) return;

    // Taken from send_queue and put into sent_queue in one step (what
    // peek_send and move_front_to_sent do, with one round trip of
    // send_mutex), and held by its own reference until DivaSendData
    // returns, so that a dial emptying the queues on another thread cannot
    // recycle it meanwhile.
    const shared_buffer outgoing = take_front_to_sent(&length, call);
    if (outgoing) {
      if (DivaSendData(call.get(), outgoing->data, length, board::send_flags) != 0) return;
    }
    if (length == 0) return;
  }
}

// Event thread (event 12): the oldest block handed to the board is done.
void channel_imp::handle_data_sent() { pop_sent(); }

}  // namespace telephonic
}  // namespace virelo
