// channel_imp: the module's channel. One object per board channel, owned by
// the engine's channel table, always on the heap (the receive ring alone is
// 640 KiB).
//
// Threads: application threads call every operation of the channel
// interface. The board's event thread comes in through the dispatcher,
// which calls take_offered_call, answer_call, hangup_call and the on_*_event
// and handle_* functions below. Nothing here holds a lock while it calls the
// board or a listener, so a listener may call any operation of any channel.
//
// Locks: send_mutex guards send_queue, sent_mutex guards sent_queue and
// sent_owner; never both at once. Buffers dropped from a queue go back to their pool while the
// queue's mutex is held; the pool's own mutexes are always the innermost.
// The call and the plain fields (listener, incoming, streaming, tag) take no
// lock: they are atomics.
//
// Listener: every event that may notify runs inside a listener_use scope
// (the dispatcher opens it), and set_listener waits for the scopes of other
// threads, so a listener it replaced is never called after it returns.
//
// Blocks at the board: a block stays in sent_queue from its DivaSendData to
// its data-sent. When dial or answer empty the queues, the sent blocks are
// kept by the call they were handed to (sent_owner) until that call has been
// closed, since the board may read them until then.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_IMP_H
#define VX_DIVA_TELEPHONIC_CHANNEL_IMP_H

#include <atomic>
#include <cstdint>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "board/constants.h"
#include "board/shared_handle.h"
#include "pool/shared_buffer.h"
#include "telephonic/block_queue.h"
#include "telephonic/call_slot.h"
#include "telephonic/channel.h"
#include "telephonic/listener_use.h"

namespace virelo {
namespace telephonic {

// Received blocks kept in the channel's ring before the first is reused.
constexpr uint32_t receive_ring_blocks = 1024;
static_assert((receive_ring_blocks & (receive_ring_blocks - 1)) == 0,
              "the ring index wraps with a mask");

class channel_imp final : public channel {
 public:
  // Keeps a share of the engine's application handle for the channel's life.
  explicit channel_imp(board::shared_handle app);
  // Drops queued audio, then the call (DivaCloseCall if one is held), then
  // the application share. Does not hang up: the engine does that first.
  // Not virtual through channel on Windows (channel.h): the channel table
  // deletes channel_imp objects.
  ~channel_imp();

  channel_imp(const channel_imp&) = delete;
  channel_imp& operator=(const channel_imp&) = delete;

  // --- the channel interface --------------------------------------------
  // Any thread, also from inside a listener notification on the event
  // thread; none takes a lock but the audio queues' own (write_audio, and
  // dial and answer when they empty the queues).
  void set_listener(channel_listener* listener) override;
  int32_t get_state() override;
  bool get_flag() override;
  int32_t get_kind() override;
  void set_tag(uint32_t tag) override;
  uint32_t dial(const char* number) override;
  void hangup() override;
  uint32_t answer() override;
  void enable_streaming() override;
  int32_t write_audio(const void* data, uint16_t length) override;
  uint32_t send_dtmf(const char* digits) override;
  uint32_t send_voice_file(const char* file_name, bool continuous, uint32_t format) override;
  uint32_t stop_voice_file() override;
  uint32_t enable_dtmf_report() override;
  uint32_t disable_dtmf_report() override;
  uint32_t get_cause() override;
  uint32_t flush_audio() override;
  uint32_t get_queued_audio() override;
  uint32_t get_tag() override;

  // --- listener use (event thread, from the dispatcher) -------------------
  // Every event that may notify the listener holds a scope of this for its
  // whole length.
  listener_use& listener_users() noexcept { return listener_users_; }

  // --- offered calls (event thread, from the dispatcher) -----------------
  // Claims the channel for an offered call: stores it only if the channel
  // holds no call at this instant, and marks the call incoming. False when
  // another thread got there first.
  bool take_offered_call(const board::shared_handle& call);
  // answer() on a given call rather than whatever the channel holds now, so
  // that a dial racing the offered call cannot make it answer the wrong one.
  uint32_t answer_call(const board::shared_handle& call);
  // hangup() that ends the call only if the channel still holds it.
  void hangup_call(const board::shared_handle& call);

  // --- board events for this channel's call (event thread) ----------------
  // Each may call the listener, with no lock held.
  void on_connected_event();                   // event 4
  void on_disconnected_event();                // event 5
  void on_dtmf_event(uint32_t parameter);      // event 13
  void on_event23();                           // event 23
  void on_event24();                           // event 24
  void handle_data_available();                // event 11
  void handle_data_sent();                     // event 12

  // --- the audio queues (event thread, from handle_data_available and
  // handle_data_sent; each takes its queue's mutex only for the change itself)
  // A reference to the front block of send_queue, its length in *length;
  // empty and *length 0 when there is none. The block stays queued.
  shared_buffer peek_send(uint32_t* length);
  // Moves block from the front of send_queue to the back of sent_queue, if
  // it is still at the front (a dial on another thread may have emptied the
  // queue since it was peeked), and notes call as the one the sent blocks
  // are handed to. False when block was no longer at the front.
  bool move_front_to_sent(const shared_buffer& block, const board::shared_handle& call);
  // peek_send and move_front_to_sent in one step, as the data-available loop
  // uses them: the front block of send_queue moved out of it under one
  // round trip of send_mutex, a copy appended to sent_queue (call noted as
  // its owner, as above), and the moved reference returned, its length in
  // *length; empty and *length 0 when send_queue is empty.
  shared_buffer take_front_to_sent(uint32_t* length, const board::shared_handle& call);
  // Drops the oldest block of sent_queue, if any.
  void pop_sent();

  // Any thread, for tests and diagnostics: what the queues and flags hold
  // right now.
  std::size_t send_queue_size();
  std::size_t sent_queue_size();
  bool is_incoming() const noexcept { return incoming.load(std::memory_order_acquire); }
  bool is_streaming() const noexcept { return streaming.load(std::memory_order_acquire); }
  channel_listener* get_listener() const noexcept { return listener.load(std::memory_order_acquire); }
  uint32_t get_receive_index() const noexcept { return receive_index.load(std::memory_order_relaxed); }
  const uint8_t* receive_block(uint32_t index) const noexcept { return receive_ring[index]; }

 private:
  class taken_blocks;
  // Empties both queues: the blocks of send_queue go back to the pool now,
  // those of sent_queue when the call they were handed to has been closed
  // (see taken_blocks).
  // going_on: the call the channel keeps for now (see sent_owed).
  taken_blocks empty_queues(const board::shared_handle& going_on);
  // The listener, for a notification. Sequentially consistent: pairs with
  // set_listener's store and the listener_use count (listener_use.h).
  channel_listener* current_listener() const noexcept {
    return listener.load(std::memory_order_seq_cst);
  }
  // Empties call_handle if it still holds call, then lets go of call: the
  // call is closed unless somebody else still holds a share.
  void drop_call(board::shared_handle& call);
  // The steps of hangup after the flags: stop DTMF reports and voice play,
  // then empty the call slot (only if it still holds *only, when given).
  void end_call(const board::shared_handle* only);

  board::shared_handle app_handle;
  call_slot call_handle;
  std::atomic<channel_listener*> listener{nullptr};
  std::atomic<bool> incoming{false};
  std::atomic<bool> streaming{false};
  std::atomic<uint32_t> tag{0};
  // The cause word the current or last call's disconnect event read.
  std::atomic<uint32_t> cause{0};
  // The queues each start a cache line: send_queue is written by the
  // application's writers and the board's event thread, sent_queue by the
  // event thread alone, and the call fields above are only read per block,
  // so a write on one thread does not take the others' lines away.
  alignas(64) boost::mutex send_mutex;
  block_queue send_queue;
  alignas(64) boost::mutex sent_mutex;
  block_queue sent_queue;
  board::handle_watch sent_owner;  // the call sent_queue's blocks were handed to
  // Data-sent events still due for blocks that dial or answer took out of
  // sent_queue while their call went on (empty_queues); changed under
  // sent_mutex, atomic for pop_sent's look without it.
  std::atomic<std::size_t> sent_owed{0};
  uint8_t receive_ring[receive_ring_blocks][board::block_size];
  // Only the event thread moves it; atomic so that a board delivering
  // events on several threads is still free of data races.
  std::atomic<uint32_t> receive_index{0};
  listener_use listener_users_;
};

}  // namespace telephonic
}  // namespace virelo

#endif
