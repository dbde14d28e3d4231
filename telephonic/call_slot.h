// call_slot: the channel's current call, read and replaced by application
// threads and the board's event thread without a lock.
//
// The handle itself is a shared_handle loaded, stored and exchanged
// atomically: whoever loads it gets a share of its own, so the call stays
// open (DivaCloseCall waits for the last share) while that share is used.
//
// Beside it runs a change counter, bumped after every replacement. A loop
// that must stop once the channel no longer holds the call it started with
// reads the counter before loading its share and compares it at each step:
// one acquire load instead of a load of the handle.
//
// And a raw mirror of the handle, for callers that only ask whether there is
// a call (get_state, the data-sent event): one load instead of a share taken
// and dropped. Replacements take a small spin lock among themselves (never
// held by a reader, nor around anything but the replacement and the
// mirror's store), so that the mirror's stores come in the order of the
// replacements and it always ends up naming the handle the slot holds.
#ifndef VX_DIVA_TELEPHONIC_CALL_SLOT_H
#define VX_DIVA_TELEPHONIC_CALL_SLOT_H

#include <atomic>
#include <cstdint>

#include "board/shared_handle.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

class call_slot {
 public:
  // A share of the current call (empty while there is none).
  board::shared_handle load() const { return atomic_load(&handle_); }

  // Puts call in and returns what was there before, still shared: the old
  // call is released when the caller drops the result.
  board::shared_handle exchange(board::shared_handle call) {
    void* const raw = call.get();
    board::shared_handle old;
    {
      const replacing one(*this);
      old = atomic_exchange(&handle_, std::move(call));
      mirror(raw);
    }
    changed();
    return old;
  }

  // Puts desired in only if the slot still holds expected. True on success.
  bool replace_if(board::shared_handle expected, board::shared_handle desired) {
    void* const raw = desired.get();
    {
      const replacing one(*this);
      if (!atomic_compare_exchange(&handle_, &expected, std::move(desired))) return false;
      mirror(raw);
    }
    changed();
    return true;
  }

  // Whether the slot holds a call right now, without taking a share.
  // Acquire: pairs with the mirror's release store.
  bool has_call() const noexcept { return raw_.load(std::memory_order_acquire) != nullptr; }

  // Changes so far. Acquire: a reader that sees a count also sees the
  // replacement that came before it.
  uint32_t changes() const noexcept { return changes_.load(std::memory_order_acquire); }

 private:
  // Release: pairs with the acquire in changes(). The count is bumped after
  // the replacement, so a reader may see a new handle with the old count for
  // a moment; it then stops one step later, never too early for good.
  void changed() noexcept { changes_.fetch_add(1, std::memory_order_release); }

  // Release: a reader that sees the mirror sees the replacement before it.
  void mirror(void* raw) noexcept { raw_.store(raw, std::memory_order_release); }

  // One replacement at a time. Acquire on taking, release on letting go:
  // the lock orders the replacements and their mirror stores.
  class replacing {
   public:
    explicit replacing(call_slot& slot) noexcept : slot_(slot) {
      spin_wait([this] { return !slot_.replacing_.exchange(true, std::memory_order_acquire); });
    }
    ~replacing() { slot_.replacing_.store(false, std::memory_order_release); }
    replacing(const replacing&) = delete;
    replacing& operator=(const replacing&) = delete;

   private:
    call_slot& slot_;
  };

  board::shared_handle handle_;
  std::atomic<void*> raw_{nullptr};
  std::atomic<bool> replacing_{false};
  std::atomic<uint32_t> changes_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
