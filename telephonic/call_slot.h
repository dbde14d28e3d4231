// call_slot: the channel's current call, read by application threads and
// the board's event thread without a lock, and replaced by them.
//
// Readers load a share of the call (Boost's atomic operations on its shared
// pointer), so the call stays open while they use it. Replacements (a dial
// putting its call in, the offered-call claim, a hangup or a failed set-up
// taking one out) take a small spin lock among themselves, never held by a
// reader nor across anything but the change itself, so that each one sees
// exactly what the slot holds and changes only the call it means:
// - replace() puts a new call in, whatever was there;
// - claim_if_idle() puts a call in only while the slot is empty;
// - remove_if() takes a call out only while the slot still holds it.
// A call taken out, or replaced, is marked ended before the lock is let go;
// it is closed when the last share goes, which is the caller's or some
// other thread's, never inside the lock.
//
// Beside it a raw mirror of the call, for callers that only ask whether
// there is one (get_state): one load instead of a share taken and dropped;
// and the cause word of the call last taken out, which get_cause reports
// while the channel is idle.
#ifndef VX_DIVA_TELEPHONIC_CALL_SLOT_H
#define VX_DIVA_TELEPHONIC_CALL_SLOT_H

#include <atomic>
#include <cstdint>

#include "telephonic/call.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {

class call_slot {
 public:
  // Any thread: a share of the current call (empty while there is none).
  call_ptr load() const { return boost::atomic_load(&call_); }

  // Any thread: the current call if its context is context, else empty.
  call_ptr load_if(const void* context) const {
    call_ptr current = load();
    if (current && current->context() != context) current.reset();
    return current;
  }

  // Puts c in; returns the call it replaced (ended now), still shared: the
  // caller lets go of it outside, which closes it unless somebody else still
  // holds a share.
  call_ptr replace(call_ptr c) {
    void* const raw = c.get();
    call_ptr old;
    {
      const replacing one(*this);
      old = boost::atomic_exchange(&call_, std::move(c));
      mirror(raw);
      if (old) retire(*old);
    }
    return old;
  }

  // Puts c in only if the slot is empty. True on success.
  bool claim_if_idle(const call_ptr& c) {
    const replacing one(*this);
    if (raw_.load(std::memory_order_relaxed) != nullptr) return false;
    boost::atomic_store(&call_, c);
    mirror(c.get());
    return true;
  }

  // Takes c out if the slot still holds it (ended now). True when it did.
  // The caller's share of c keeps it open until the caller lets go.
  bool remove_if(const call_ptr& c) {
    if (!c) return false;
    call_ptr old;
    {
      const replacing one(*this);
      if (raw_.load(std::memory_order_relaxed) != c.get()) return false;
      old = boost::atomic_exchange(&call_, call_ptr());
      mirror(nullptr);
      retire(*old);
    }
    return true;  // old is c; the caller's share outlives this one
  }

  // Any thread: whether the slot holds a call right now, without a share.
  // Acquire: pairs with the mirror's release store.
  bool has_call() const noexcept { return raw_.load(std::memory_order_acquire) != nullptr; }

  // Any thread: the cause word of the current call, or of the call last
  // taken out while the slot is empty; 0 before any.
  uint32_t cause() const {
    const call_ptr current = load();
    return current ? current->cause() : retired_cause_.load(std::memory_order_acquire);
  }

 private:
  // Under the lock: a call leaves the slot.
  void retire(call& c) noexcept {
    c.end();
    retired_cause_.store(c.cause(), std::memory_order_release);
  }

  // Release: a reader that sees the mirror sees the change before it.
  void mirror(void* raw) noexcept { raw_.store(raw, std::memory_order_release); }

  // One replacement at a time. Acquire on taking, release on letting go:
  // the lock orders the changes and their mirror stores, so the mirror
  // always names the call the slot holds.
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

  call_ptr call_;
  std::atomic<void*> raw_{nullptr};
  std::atomic<bool> replacing_{false};
  std::atomic<uint32_t> retired_cause_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
