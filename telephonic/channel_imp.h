// channel_imp: the module's channel. One object per board channel, owned by
// the engine's channel table, always on the heap (the receive ring alone is
// 640 KiB).
//
// What it holds: its current call (call_slot: a share of a call object,
// call.h, which owns the board handle, the call's kind and its blocks at
// the board), the listener, the streaming flag and the tag, the queue of
// outgoing blocks not yet handed to the board, and the receive ring.
//
// Threads: every operation of the channel interface may run on any thread
// at the same time as any other, also two dials at once and a dial against
// the module's own answer of an offered call. Each works on a share of one
// call and changes only that call: a dial makes a new call and replaces the
// old one (which closes when its last share goes, its blocks at the board
// with it); a hangup ends the call it found, only if the channel still holds
// it. The board's event thread comes in through the dispatcher, which
// resolves each event to its call (a late event of a call the channel no
// longer holds is ignored) and calls the on_*_event and handle_* functions
// below with a share of it. Nothing here holds a lock while it calls the
// board or a listener, so a listener may call any operation of any channel.
//
// Audio: every outgoing block has one owner from write_audio to its pool:
// the writer, then send_queue (lock-free for writers, send_queue.h), then
// the call it was handed to the board on, until the board confirms it or
// the call is closed (call.h). No lock is taken per block. The call slot's
// replacements take its own spin lock (call_slot.h). The plain fields
// (listener, streaming, tag) are atomics.
//
// Listener: every event that may notify runs inside a scope of the channel's
// events_in_progress word (the dispatcher opens it), and set_listener on an
// application thread waits for it, so a listener it replaced is never
// called after it returns.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_IMP_H
#define VX_DIVA_TELEPHONIC_CHANNEL_IMP_H

#include <atomic>
#include <cstdint>

#include "board/constants.h"
#include "board/shared_handle.h"
#include "telephonic/call.h"
#include "telephonic/call_slot.h"
#include "telephonic/channel.h"
#include "telephonic/events_in_progress.h"

namespace virelo {
namespace telephonic {

// Received blocks kept in the channel's ring before the first is reused.
constexpr uint32_t receive_ring_blocks = 1024;
static_assert((receive_ring_blocks & (receive_ring_blocks - 1)) == 0,
              "the ring index wraps with a mask");

class channel_imp final : public channel {
 public:
  // Keeps a share of the engine's application handle for the channel's
  // life; index is its place in the engine's table, named by the contexts
  // of its calls.
  channel_imp(board::shared_handle app, uint32_t index);
  // Drops queued audio, then the call (DivaCloseCall if one is held and
  // nobody else has a share), then the application share. Does not hang up:
  // the engine does that first. Not virtual through channel on Windows
  // (channel.h): the channel table deletes channel_imp objects.
  ~channel_imp();

  channel_imp(const channel_imp&) = delete;
  channel_imp& operator=(const channel_imp&) = delete;

  // --- the channel interface --------------------------------------------
  // Any thread, also from inside a listener notification on the event
  // thread; none takes a lock but the audio queue's own and the call slot's.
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

  // --- the dispatcher (event thread) --------------------------------------
  // The channel's current call if context names it, else empty: a late
  // event of a call the channel no longer holds finds nothing.
  call_ptr call_for(const void* context) const { return call_slot_.load_if(context); }
  // Every event that may notify the listener holds a scope of this for its
  // whole length.
  events_in_progress& events() noexcept { return events_; }
  // Claims the channel for an offered call: puts it in only if the channel
  // holds no call at this instant, with the context that names this
  // channel. False when the channel has a call.
  bool take_offered_call(const call_ptr& offered);
  // answer() on the offered call the dispatcher hands over, not whatever
  // the channel holds by now: a dial racing the offer cannot make it answer
  // the wrong call.
  uint32_t answer_call(const call_ptr& c);
  // hangup() of that call, only if the channel still holds it.
  void hangup_call(const call_ptr& c);
  // Whether the channel's current call has this board handle (an offer of
  // it is refused, board_input.h). A share is taken only when there is a
  // call.
  bool holds_call_handle(const void* handle) const noexcept {
    if (!call_slot_.has_call()) return false;
    const call_ptr c = call_slot_.load();
    return c && c->handle() == handle;
  }

  // --- board events of the channel's call (event thread) ------------------
  // Each gets a share of the call the event is for, may call the listener
  // (no lock held), and works on that call alone.
  void on_connected_event(const call_ptr& c);            // event 4
  void on_disconnected_event(const call_ptr& c);         // event 5
  void on_dtmf_event(const call_ptr& c, uint32_t parameter);  // event 13
  void on_event23(const call_ptr& c);                    // event 23
  void on_event24(const call_ptr& c);                    // event 24
  void handle_data_available(const call_ptr& c);         // event 11
  void handle_data_sent(const call_ptr& c);              // event 12

  // Any thread, for tests and diagnostics: what the queues and flags hold
  // right now.
  std::size_t send_queue_size();
  // Blocks at the board for the current call.
  std::size_t sent_queue_size();
  // The context of the current call (null while idle).
  void* call_context() const;
  bool is_incoming() const;  // the current call was offered
  bool is_streaming() const noexcept { return streaming.load(std::memory_order_acquire); }
  channel_listener* get_listener() const noexcept { return listener.load(std::memory_order_acquire); }
  uint32_t get_receive_index() const noexcept { return receive_index.load(std::memory_order_relaxed); }
  const uint8_t* receive_block(uint32_t index) const noexcept { return receive_ring[index]; }
  uint32_t index() const noexcept { return index_; }

 private:
  // The listener, for a notification. Sequentially consistent: pairs with
  // set_listener's store and the events_in_progress count.
  channel_listener* current_listener() const noexcept {
    return listener.load(std::memory_order_seq_cst);
  }
  // Queued audio belongs to the call before: dial and answer drop it (the
  // blocks go back to the pool on this thread).
  void drop_queued_audio();
  // The one way a call ends on this channel: DTMF reports and voice play
  // stop on c, and c leaves the channel if it still holds c (clearing the
  // streaming flag and the tag then). True when it left. c closes when the
  // last share goes: the caller's, or an event's still working on it.
  bool end_call(const call_ptr& c);
  // A call whose set-up failed leaves the channel, if it still holds it,
  // without the DTMF and voice-file steps (nothing was started on it).
  void abandon_call(const call_ptr& c);

  board::shared_handle app_handle;
  const uint32_t index_;
  call_slot call_slot_;
  std::atomic<channel_listener*> listener{nullptr};
  std::atomic<bool> streaming{false};
  std::atomic<uint32_t> tag{0};
  // Blocks written and not yet handed to the board; its consumers' and its
  // producers' fields each start a cache line of their own.
  audio_send_queue send_queue;
  uint8_t receive_ring[receive_ring_blocks][board::block_size];
  // Only the event thread moves it; atomic so that a board delivering
  // nested events is still free of data races.
  std::atomic<uint32_t> receive_index{0};
  events_in_progress events_;
};

}  // namespace telephonic
}  // namespace virelo

#endif
