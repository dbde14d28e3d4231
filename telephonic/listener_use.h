// listener_use: lets set_listener wait until the listener it replaced is no
// longer being called, so that the application may free it once
// set_listener has returned.
//
// Every board event that may notify a channel's listener runs inside a
// listener_use::scope of that channel. The scope counts itself in the
// channel's `users` before the handler loads the listener; set_listener
// stores the new listener and then waits until `users` holds no scope but
// those of its own thread. Both sides use sequentially consistent operations
// (count before listener on one side, listener before count on the other),
// so either the event loads the new listener, or set_listener sees the event
// counted and waits for it to end.
//
// A set_listener called from inside a notification does not wait for the
// events its own thread is handling (they would never end): each thread
// keeps a list of the scopes it is inside, and those are not waited for.
#ifndef VX_DIVA_TELEPHONIC_LISTENER_USE_H
#define VX_DIVA_TELEPHONIC_LISTENER_USE_H

#include <atomic>
#include <cstdint>

namespace virelo {
namespace telephonic {

class listener_use {
 public:
  // Event thread: one event of the channel that owns this, from the moment
  // before its handler first loads the listener to its end.
  class scope {
   public:
    explicit scope(listener_use& use) noexcept;
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

   private:
    friend class listener_use;
    listener_use& use_;
    scope* outer_;  // the scope this thread was inside before, or null
  };

  // Any thread, right after the listener was replaced: returns once no other
  // thread is inside a scope of this channel.
  void wait_for_other_threads() const noexcept;

 private:
  std::atomic<uint32_t> users_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
