// call: one call at the board, from DivaCreateCall (a dialled call) or the
// offer (an offered call) to its DivaCloseCall.
//
// A call owns what belongs to it and nothing of the channel's:
// - the board handle, closed once, when the last share of the call goes;
// - its kind, fixed when it is made (dialled or offered), which chooses the
//   connect notification and the disconnect reason;
// - its context (call_context.h), which names the channel and this call;
// - the blocks handed to the board for it, oldest first, kept until the
//   board confirms each (a data-sent event of this call releases its oldest)
//   or the call is closed: they go back to the pool right after
//   DivaCloseCall has returned, on whichever thread lets go of the last
//   share, since the board may read them until then;
// - whether it has ended: the channel no longer holds it (hangup, a dial
//   that replaced it, a failed set-up). Loops that work on a call stop there;
// - the cause word its disconnect event read (stored through the channel's
//   call slot, call_slot.h);
// - its figures for the call report (call_figures.h), counted from its
//   making.
//
// Shares: calls are held through call_ptr. The channel's call slot holds one
// share while the call is the channel's; every operation and event handler
// that works on a call holds a share of its own for its length, so the
// handle stays open while it is passed to the board. The two audio events
// (11 and 12) are the exception, to keep the block's path free of share
// counting: they count as users of the channel instead, and a call taken
// out of the channel while one is in progress is parked with a share of
// itself until the channel's events have ended (channel_imp.h).
//
// Concurrency: the blocks at the board are touched only by the board's one
// event thread (event 11 hands them over, event 12 confirms them) and by the
// destructor, which runs once no share is left, so no event is working on
// the call: they take no lock. A block in the list is safe while
// DivaSendData reads it, since only that thread confirms it and the call
// cannot close while the event is in progress. The kind, the handle and the
// context do not change once the call is shared. ended, cause and the count
// of blocks at the board (for tests, from any thread) are atomics.
#ifndef VX_DIVA_TELEPHONIC_CALL_H
#define VX_DIVA_TELEPHONIC_CALL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "pool/block_chain.h"
#include "pool/buffer_cache.h"
#include "pool/owned_buffer.h"
#include "telephonic/board_session.h"
#include "telephonic/call_context.h"
#include "telephonic/call_figures.h"
#include "telephonic/send_queue.h"

namespace virelo {
namespace telephonic {

class call;
typedef boost::shared_ptr<call> call_ptr;

class call {
  struct made_by_make {};

 public:
  enum class kind : uint8_t { dialled, offered };

  // Any thread: a call that owns handle from now on, made in the board
  // session (which it keeps until it has been closed), with context (which the offered-call claim may
  // still change while nobody else has a share). Without memory for it,
  // handle is closed at once and std::bad_alloc propagates, so the handle is
  // never lost.
  static call_ptr make(const session_ptr& session, void* handle, kind k, void* context);

  // Closes the handle (DivaCloseCall), then lets go of the blocks still at
  // the board, then of its share of the board session: a call outlives its
  // channel when an event or an operation still works on it, and the
  // board's stop waits for it.
  ~call();

  call(const call&) = delete;
  call& operator=(const call&) = delete;

  void* handle() const noexcept { return handle_; }
  void* context() const noexcept { return context_; }
  bool offered() const noexcept { return kind_ == kind::offered; }
  // The order in which calls were made in this process: the serial in the
  // context (call_context.h), which the offered-call claim keeps.
  uint64_t serial() const noexcept {
    return reinterpret_cast<uintptr_t>(context_) >> call_context::index_bits;
  }

  // Offered-call claim only, before the call is shared; keeps the serial.
  void set_context(void* context) noexcept { context_ = context; }

  // Acquire: pairs with end()'s release, so a loop that sees the call ended
  // also sees what replaced it.
  bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
  void end() noexcept { ended_.store(true, std::memory_order_release); }

  uint32_t cause() const noexcept { return cause_.load(std::memory_order_acquire); }
  void set_cause(uint32_t word) noexcept { cause_.store(word, std::memory_order_release); }

  // --- blocks at the board (event thread) ---------------------------------
  // A block is about to be handed to DivaSendData on this call: it joins the
  // back of the list, which owns it from now on. Allocates nothing.
  void hand_over(owned_buffer<audio_buffer> block) noexcept;
  // Data-sent: the oldest block the board had is done, and goes back to the
  // pool. Nothing when the board has none (false then).
  bool confirm_oldest() noexcept;
  // Any thread, for tests and diagnostics: blocks at the board now.
  std::size_t at_board() const noexcept { return at_board_count_.load(std::memory_order_relaxed); }

  // What the call counts for its report (call_figures.h has who writes
  // what).
  call_figures figures;

  // Parking (channel_imp.h): a call taken out of its channel while an
  // audio event of the channel may still use it without a share keeps a
  // share of itself here, linked into the channel's parked calls, until the
  // channel's events have ended. Written by the thread that parks it and
  // by the one that lets it go, which the parked list's exchange orders.
  call* parked_next = nullptr;
  call_ptr parked_self;

  // For make() only (the tag cannot be named elsewhere).
  call(made_by_make, const session_ptr& session, void* handle, kind k, void* context) noexcept;

 private:
  const session_ptr session_;
  void* const handle_;
  void* context_;
  const kind kind_;
  std::atomic<bool> ended_{false};
  std::atomic<uint32_t> cause_{0};
  // Event thread only (see the contract above); the count mirrors its size.
  block_chain<audio_buffer> at_board_;
  std::atomic<std::size_t> at_board_count_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
