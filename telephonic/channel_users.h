// channel_users: the one count that keeps a channel alive, and tells
// set_listener whether an event is still being handled for it.
//
// A channel's users are the engine's table (from the channel's making until
// terminate lets go of it), each board event in progress for it that may
// call its listener, and each operation of the channel interface in
// progress on it. The last user to let go deletes the channel, on its own
// thread: so a terminate that releases the table while an application
// thread is inside DivaDial for the channel, or while the listener itself
// runs on the event thread, leaves the channel whole until that operation
// or event has ended.
//
// One 64-bit word: events in the high half, every other user in the low
// half, so that set_listener can wait for the events alone. An event counts
// itself sequentially consistently before it first loads the listener, and
// set_listener stores the new listener and then loads the word, also
// sequentially consistently: either the event loads the new listener, or
// set_listener sees the event and waits for it.
//
// An operation must already be a user (or hold the channel through the
// table) when it counts itself: counting on a channel that terminate has let
// go of and that has no user left is the application's error.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_USERS_H
#define VX_DIVA_TELEPHONIC_CHANNEL_USERS_H

#include <atomic>
#include <cstdint>

namespace virelo {
namespace telephonic {

class channel_users {
 public:
  // What one user adds to the word.
  static constexpr uint64_t operation = 1;
  static constexpr uint64_t event = uint64_t(1) << 32;

  // The table is the first user.
  channel_users() noexcept : word_(operation) {}

  // Any thread. Events are sequentially consistent (see above); other users
  // only need the count.
  void add(uint64_t unit) noexcept {
    word_.fetch_add(unit, unit == event ? std::memory_order_seq_cst : std::memory_order_relaxed);
  }
  // Any thread: true when this was the last user, and the channel must go.
  // Acq_rel: the one that deletes sees everything the others did.
  bool drop(uint64_t unit) noexcept { return drop_to(unit) == 0; }
  // Any thread: what the word holds once this user went. Seq_cst: an
  // event's end pairs with parking (channel_imp.h); the last user's
  // deletion needs only the acq_rel part.
  uint64_t drop_to(uint64_t unit) noexcept {
    return word_.fetch_sub(unit, std::memory_order_seq_cst) - unit;
  }
  // Any thread: some event of the channel is being handled right now.
  bool events_in_progress() const noexcept {
    return (word_.load(std::memory_order_seq_cst) >> 32) != 0;
  }

 private:
  std::atomic<uint64_t> word_;
};

}  // namespace telephonic
}  // namespace virelo

#endif
