// events_in_progress: the one word per channel that counts the board events
// being handled for it, so that set_listener can wait until the listener it
// replaced is no longer being called, and the application may free it once
// set_listener has returned.
//
// Every board event that may notify a channel's listener runs inside a
// scope of that channel's word. The scope counts itself before the handler
// first loads the listener; set_listener stores the new listener and then
// waits until the word is 0. Both sides use sequentially consistent
// operations (count before listener on one side, listener before count on
// the other), so either the event loads the new listener, or set_listener
// sees the event counted and waits for it to end.
//
// The board delivers every event on its one event thread (board/dssdk.h).
// So a set_listener called on that thread, from inside a notification, has
// nothing to wait for: every event in progress is its own thread's, and
// would never end while it waited. It returns at once.
//
// What keeps the channel alive meanwhile is not this word: the engine's
// table does, and a terminate from inside a listener keeps the table until
// the event has ended (dispatch_gate.h).
#ifndef VX_DIVA_TELEPHONIC_EVENTS_IN_PROGRESS_H
#define VX_DIVA_TELEPHONIC_EVENTS_IN_PROGRESS_H

#include <atomic>
#include <cstdint>

#include "telephonic/dispatch_gate.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

class events_in_progress {
 public:
  // Event thread: one event of the channel that owns the word, from the
  // moment before its handler first loads the listener to its end.
  class scope {
   public:
    explicit scope(events_in_progress& word) noexcept : word_(word) {
      word_.count_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~scope() { word_.count_.fetch_sub(1, std::memory_order_seq_cst); }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    events_in_progress& word_;
  };

  // Any thread, right after the listener was replaced: returns once no
  // event of the channel is being handled, or at once on the event thread.
  void wait_unless_inside() const noexcept {
    if (dispatch_gate::inside_event()) return;
    spin_wait([this] { return count_.load(std::memory_order_seq_cst) == 0; });
  }

 private:
  std::atomic<uint32_t> count_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
