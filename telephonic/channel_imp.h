// channel_imp: the module's channel. One object per board channel, made by
// the engine's start, always on the heap (the receive ring alone is 640 KiB).
//
// What it holds: its current call (call_slot: a share of a call object,
// call.h, which owns the board handle, the call's kind, its cause word and
// its blocks at the board), the listener, the streaming flag and the tag,
// the queue of outgoing blocks not yet handed to the board, and the receive
// ring.
//
// Lifetime: one count of users keeps it (channel_users.h): the engine's
// table, each board event in progress that may call its listener, and each
// operation of the channel interface in progress. Every operation counts
// itself for its length (an operation scope; write_audio, the audio path,
// among the send queue's producers, on the line its push writes anyway,
// which the last user waits for), the dispatcher
// counts each such event (an event scope), and the last user to let go
// deletes the channel. So an operation already inside the channel when terminate lets
// go of the table (a dial waiting in DivaDial, a listener terminating from
// inside its own notification) finishes on a live channel; the channel
// holds a share of the board session (board_session.h), so the board is
// stopped only after it has gone.
//
// Threads: every operation of the channel interface may run on any thread
// at the same time as any other, also two dials at once and a dial against
// the module's own answer of an offered call. Each works on a share of one
// call and changes only that call: a dial makes a new call and replaces the
// old one (which closes when its last share goes, its blocks at the board
// with it); a hangup ends the call it found, only if the channel still holds
// it. The board's event thread comes in through the dispatcher, which
// resolves each event to its call (a late event of a call the channel no
// longer holds is ignored) and calls the on_*_event functions below with a
// share of it, and the handle_* functions of the audio events with the call
// itself, kept by parking (retire). Nothing here holds a lock while it calls the
// board or a listener, so a listener may call any operation of any channel.
//
// Per-call state: the streaming flag and the tag are cleared by the end of
// a call (hangup, disconnect, failed set-up) only when that call is the one
// taken out of the channel, in the same step (call_slot.h): an ended call's
// clean-up never touches what the next call set.
//
// Audio: every outgoing block has one owner from write_audio to its pool:
// the writer, then send_queue (lock-free for writers, send_queue.h), then
// the call it was handed to the board on, until the board confirms it or
// the call is closed (call.h). No lock is taken per block.
//
// Listener and observer: set_listener and set_call_observer on an
// application thread wait until no event of the channel is in progress, so
// a listener or observer they replaced is never called after they return;
// inside a notification they do not wait for their own. The observer's
// on_call_ended may run on an application thread (the hangup, dial or
// terminate that ended the call): it counts as an event of the channel for
// its length.
//
// Offers: the channel takes an offered call only while it has a listener
// and accepts offers; the claim asks in the call slot's step, and the
// setters of both wait for the slot's change in progress, so once either
// setter has returned no offer lands on the channel that it refused.
//
// Reports: every call that leaves the channel is reported once, by the
// thread that took it out, with the report lock held around the step (so
// get_call_report sees either the call or its report) and no lock held
// while the observer hears of it.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_IMP_H
#define VX_DIVA_TELEPHONIC_CHANNEL_IMP_H

#include <atomic>
#include <cstdint>

#include "board/constants.h"
#include "pool/buffer_cache.h"
#include "telephonic/board_session.h"
#include "telephonic/call.h"
#include "telephonic/call_observer.h"
#include "telephonic/call_report.h"
#include "telephonic/call_slot.h"
#include "telephonic/channel.h"
#include "telephonic/channel_users.h"
#include "telephonic/spin_wait.h"
#include "telephonic/notify.h"
#include "telephonic/spin_lock.h"

namespace virelo {
namespace telephonic {

// Received blocks kept in the channel's ring before the first is reused.
constexpr uint32_t receive_ring_blocks = 1024;
static_assert((receive_ring_blocks & (receive_ring_blocks - 1)) == 0,
              "the ring index wraps with a mask");

class channel_imp final : public channel {
 public:
  // Keeps a share of the board session for the channel's life; index is
  // its place in the engine's table, named by the contexts of its calls.
  // The table is its first user.
  channel_imp(session_ptr session, uint32_t index);

  channel_imp(const channel_imp&) = delete;
  channel_imp& operator=(const channel_imp&) = delete;

  // One user of the channel for the scope's length (channel_users.h): an
  // operation (channel_users::operation) or an event that may notify
  // (channel_users::event). The last to go deletes the channel.
  class use {
   public:
    use(channel_imp& channel, uint64_t unit) noexcept : channel_(channel), unit_(unit) {
      channel_.users_.add(unit_);
    }
    ~use() { channel_.release(unit_); }
    use(const use&) = delete;
    use& operator=(const use&) = delete;

   private:
    channel_imp& channel_;
    const uint64_t unit_;
  };

  // Any thread: the table's user goes (terminate, or a start that failed).
  void release_from_table() noexcept { release(channel_users::operation); }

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
  void set_accept_offers(bool accept) override;
  void set_audio_queue_limit(uint32_t blocks) override;
  void get_call_report(call_report* report) override;
  void set_call_observer(call_observer* observer, uint32_t slot_count) override;

  // Terminate (channel_table::release): ends the call the channel holds, as
  // hangup does, reported as ended by terminate.
  void end_for_terminate();

  // --- the dispatcher (event thread) --------------------------------------
  // Whether the channel holds no call right now (the offer's hunt).
  bool idle() const noexcept { return !call_slot_.has_call(); }
  // Whether it takes an offered call: a listener is attached and offers are
  // accepted. The claim asks again in its step.
  bool takes_offers() const noexcept {
    return accept_offers_.load(std::memory_order_acquire) && current_listener() != nullptr;
  }
  // The channel's current call if context names it, else empty: a late
  // event of a call the channel no longer holds finds nothing.
  call_ptr call_for(const void* context) const { return call_slot_.load_if(context); }
  // The audio events' look-up: the same call without a share, for an event
  // that counts itself as the channel's user (an event scope) first. The
  // call cannot go while that event is in progress: a call taken out
  // meanwhile is parked until the channel's events have ended (retire).
  call* peek_call_for(const void* context) const noexcept { return call_slot_.peek_if(context); }
  // Claims the channel for an offered call: puts it in only if the channel
  // holds no call and takes offers at this instant, with the context that
  // names this channel. False otherwise.
  bool take_offered_call(const call_ptr& offered);
  // answer() on the offered call the dispatcher hands over, not whatever
  // the channel holds by now: a dial racing the offer cannot make it answer
  // the wrong call.
  uint32_t answer_call(const call_ptr& c);
  // The one way a call ends on this channel: with media_stops, DTMF
  // reports and voice play stop on c first (a call whose set-up failed has
  // neither started); then c leaves the channel if the channel still holds
  // it, and the streaming flag and the tag are cleared in the same step.
  // True when c left; its end is then reported (how, unless an end was
  // said for it before). c closes when the last share goes: the caller's,
  // or an event's still working on it. Any thread; the caller is a user of
  // the channel.
  enum class media { stop, untouched };
  bool end_call(const call_ptr& c, call_end how, media stops = media::stop);
  // Whether the channel's current call has this board handle (an offer of
  // it is refused, board_input.h). A share is taken only when there is a
  // call.
  bool holds_call_handle(const void* handle) const noexcept {
    if (!call_slot_.has_call()) return false;
    const call_ptr c = call_slot_.load();
    return c && c->handle() == handle;
  }

  // --- board events of the channel's call (event thread) ------------------
  // Each gets the call the event is for (a share; the audio events, whose
  // event scope keeps it, the call itself), may call the listener (no lock
  // held), and works on that call alone.
  void on_connected_event(const call_ptr& c);            // event 4
  void on_disconnected_event(const call_ptr& c);         // event 5
  void on_dtmf_event(const call_ptr& c, uint32_t parameter);  // event 13
  void on_event23(const call_ptr& c);                    // event 23
  void on_event24(const call_ptr& c);                    // event 24
  void handle_data_available(call& c);                   // event 11
  void handle_data_sent(call& c);                        // event 12
  // Any other event of the call: passed on to the observer's
  // on_board_event, unchanged.
  void on_other_event(const call_ptr& c, int32_t event, uint32_t parameter);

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
  // The call the channel holds now ends (how), or on an idle channel the
  // per-call flags are cleared; the caller is a user of the channel.
  void end_current(call_end how);
  // The listener, for a notification. Sequentially consistent: pairs with
  // set_listener's store and the event's count of channel users.
  channel_listener* current_listener() const noexcept {
    return listener.load(std::memory_order_seq_cst);
  }
  // Event thread: one listener or observer notification on c's behalf,
  // timed for c's report.
  template <class Notification>
  void timed_notify(call& c, Notification notification) noexcept {
    const int64_t start = steady_now_ns();
    notify(notification);
    c.figures.notification(steady_now_ns() - start);
  }
  // The observer, if it has a slot above slot; null otherwise. Sequentially
  // consistent, as current_listener.
  call_observer* observer_for(uint32_t slot) const noexcept;
  // Any thread, no lock held: the observer hears of a call's end. as_user:
  // the caller is a user of the channel, and the notification counts as
  // an event; false only on the channel's teardown.
  void tell_call_ended(const call_report& report, bool as_user);
  // The one step by which a call leaves the channel: take_out() (a change
  // of the call slot) runs under the report lock and returns the call that
  // left, or nothing; that call's end is said (how, unless said before),
  // its report made and kept as the last one, and the observer told after
  // the lock. The call's share goes last, outside the lock (which may close
  // it). True when a call left.
  template <class TakeOut>
  bool retire(TakeOut take_out, call_end how, bool as_user = true) {
    call_ptr left;
    call_report report;
    bool parked = false;
    {
      const spin_lock::guard one(report_lock_);
      left = take_out();
      if (!left) return false;
      left->figures.say_end(how);
      make_report(*left, steady_now_ns(), report);
      last_report_ = report;
      // An audio event in progress may be using the call without a share
      // (it read the slot before the call left): the call waits for it.
      // Seq_cst: the slot's change, then this look; pairs with the event's
      // count, then its read of the slot.
      if (users_.events_in_progress()) {
        park(left);
        parked = true;
      }
    }
    // The events may have ended between the look and the park: then no
    // event end will see the parked call, and this thread lets it go.
    if (parked && !users_.events_in_progress()) release_parked();
    tell_call_ended(report, as_user);
    return true;
  }
  // Any thread: c keeps a share of itself on the channel's parked list.
  void park(const call_ptr& c) noexcept {
    c->parked_self = c;
    call* head = parked_.load(std::memory_order_relaxed);
    do {
      c->parked_next = head;
    } while (!parked_.compare_exchange_weak(head, c.get(), std::memory_order_seq_cst,
                                            std::memory_order_relaxed));
  }
  // Any thread, no lock held: every parked call lets go of its share (the
  // last share closes it, DivaCloseCall on this thread).
  void release_parked() noexcept {
    call* c = parked_.exchange(nullptr, std::memory_order_seq_cst);
    while (c != nullptr) {
      call* const next = c->parked_next;
      call_ptr share = std::move(c->parked_self);
      share.reset();  // c may be gone from here
      c = next;
    }
  }
  // Under the report lock, for retire(): c if it left the slot now (the
  // per-call flags cleared in the same step), else nothing.
  call_ptr taken_out(const call_ptr& c);
  // Under the report lock: c's report; ended_ns 0 while c is up.
  void make_report(const call& c, int64_t ended_ns, call_report& report) const;
  // The channel's outgoing counts now (call_figures.h).
  queue_counts counts_now() const noexcept;
  // A refused write, counted.
  int32_t refuse() noexcept {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  // Any thread: this thread is inside an observer notification (which then
  // does not wait for itself in set_listener or set_call_observer).
  static bool inside_observer() noexcept;
  // Queued audio belongs to the call before: dial and answer drop it (the
  // blocks go back to the pool on this thread). Returns how many.
  uint32_t drop_queued_audio();
  // Reports a call still held (a dial that was in progress when terminate
  // hung the channel up), drops queued audio, then the call (DivaCloseCall
  // if nobody else has a share), then the session share. Does not hang up: the
  // engine does that first. Runs when the last user lets go (release);
  // never through channel, whose destructor is not virtual on Windows.
  ~channel_imp();
  void release(uint64_t unit) noexcept {
    const uint64_t left = users_.drop_to(unit);
    // The last event of the channel ended: the calls parked for it go.
    // Seq_cst (the drop, then this look): pairs with park's push and look.
    if (unit == channel_users::event && (left >> 32) == 0 &&
        parked_.load(std::memory_order_seq_cst) != nullptr) {
      release_parked();
    }
    if (left == 0) last_user_gone();
  }
  // Any thread: the last user went. A write_audio already under way counts
  // apart, in the send queue's producers: waited for, then the channel goes.
  void last_user_gone() noexcept;
  // The per-call flags of the call just taken out, in call_slot's step.
  void clear_call_flags() noexcept;

  session_ptr session_;
  const uint32_t index_;
  call_slot call_slot_;
  std::atomic<channel_listener*> listener{nullptr};
  std::atomic<bool> streaming{false};
  std::atomic<uint32_t> tag{0};
  // Read by every write_audio: kept with the fields that change rarely, off
  // the lines the event thread writes for every block.
  std::atomic<uint32_t> queue_limit_{0};  // 0: none
  // Where the channel's blocks come from, found once; null without one.
  buffer_cache<audio_buffer>* const blocks_cache_;
  // Blocks written and not yet handed to the board; its consumers' and its
  // producers' fields each start a cache line of their own.
  audio_send_queue send_queue;
  uint8_t receive_ring[receive_ring_blocks][board::block_size];
  // Only the event thread moves it; atomic so that a board delivering
  // nested events is still free of data races.
  std::atomic<uint32_t> receive_index{0};
  channel_users users_;
  std::atomic<bool> accept_offers_{true};
  // Outgoing counts beside the queue's own count of pushes; relaxed adds,
  // off the block's path (a flush, a refused write).
  std::atomic<uint64_t> flushed_{0};
  std::atomic<uint64_t> refused_{0};
  // The observer with its slot count (at most 2, the slots the module
  // knows) in the low bits: one word, so that both change together.
  std::atomic<uintptr_t> observer_{0};
  // Held around every step that takes a call out of the slot (with the
  // call's report) and around get_call_report's read; never while calling
  // out.
  spin_lock report_lock_;
  // Calls taken out while an audio event was in progress (retire), linked
  // through call::parked_next, each holding a share of itself; let go of
  // when the channel's last event ends, or by the thread that parked them.
  std::atomic<call*> parked_{nullptr};
  call_report last_report_{};  // under report_lock_: the call that ended last
};

}  // namespace telephonic
}  // namespace virelo

#endif
