// call_slot: the channel's current call, read by application threads and
// the board's event thread without a lock, and replaced by them.
//
// Readers load a share of the call (Boost's atomic operations on its shared
// pointer), so the call stays open while they use it. Changes (a dial
// putting its call in, the offered-call claim, a hangup or a failed set-up
// taking one out, a disconnect storing its cause) take the slot's spin lock
// (spin_lock.h) among themselves, never held by a reader nor across anything
// but the change itself, so that each one sees exactly what the slot holds
// and changes only the call it means:
// - replace() puts a new call in, whatever was there;
// - claim_if_idle() puts a call in only while the slot is empty and the
//   channel takes it (asked in the same step);
// - remove_if() takes a call out only while the slot still holds it, and
//   runs the caller's clean-up of the channel's per-call flags in the same
//   step, so that no call put in afterwards has its flags cleared;
// - if_idle() runs such a clean-up only while the slot is empty;
// - set_cause() stores a call's cause word.
// A call taken out, or replaced, is marked ended before the lock is let go;
// it is closed when the last share goes, which is the caller's or some
// other thread's, never inside the lock.
//
// Beside it a raw mirror of the call, for callers that only ask whether
// there is one (get_state): one load instead of a share taken and dropped;
// and the cause word of the call last taken out, which get_cause reports
// while the channel is idle. A disconnect's cause may come after its call
// was taken out (the application hung up while the board was asked for
// it): set_cause then updates that word too, if no call has been taken out
// since.
#ifndef VX_DIVA_TELEPHONIC_CALL_SLOT_H
#define VX_DIVA_TELEPHONIC_CALL_SLOT_H

#include <atomic>
#include <cstdint>

#include "telephonic/call.h"
#include "telephonic/spin_lock.h"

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
      const spin_lock::guard one(lock_);
      old = boost::atomic_exchange(&call_, std::move(c));
      mirror(raw);
      if (old) retire(*old);
    }
    return old;
  }

  // Puts c in only if the slot is empty and takes() says yes, asked in the
  // same step. True on success. takes() must not block or call out.
  template <class Takes>
  bool claim_if_idle(const call_ptr& c, Takes takes) {
    const spin_lock::guard one(lock_);
    if (raw_.load(std::memory_order_relaxed) != nullptr || !takes()) return false;
    boost::atomic_store(&call_, c);
    mirror(c.get());
    return true;
  }

  // Takes c out if the slot still holds it (ended now), and runs cleared()
  // in the same step. True when it did. The caller's share of c keeps it
  // open until the caller lets go. cleared() must not block or call out.
  template <class Cleared>
  bool remove_if(const call_ptr& c, Cleared cleared) {
    if (!c) return false;
    call_ptr old;
    {
      const spin_lock::guard one(lock_);
      if (raw_.load(std::memory_order_relaxed) != c.get()) return false;
      old = boost::atomic_exchange(&call_, call_ptr());
      mirror(nullptr);
      retire(*old);
      cleared();
    }
    return true;  // old is c; the caller's share outlives this one
  }

  // Runs cleared() if the slot is empty, in one step with the check.
  template <class Cleared>
  void if_idle(Cleared cleared) {
    const spin_lock::guard one(lock_);
    if (raw_.load(std::memory_order_relaxed) == nullptr) cleared();
  }

  // Any thread: returns once every change in progress has finished. A
  // setter that stores what a claim's takes() reads, then calls this, knows
  // that no claim that read the value before is still to put its call in.
  void wait_for_changes() noexcept { const spin_lock::guard one(lock_); }

  // Any thread: c's cause word, also as the word of the call last taken
  // out if that was c.
  void set_cause(call& c, uint32_t word) noexcept {
    const spin_lock::guard one(lock_);
    c.set_cause(word);
    if (retired_serial_ == c.serial()) retired_cause_.store(word, std::memory_order_release);
  }

  // Event thread, inside an audio event that counts on the channel: the
  // current call if its context is context, else null; no share is taken
  // (what keeps it alive is the channel's parking, channel_imp.h).
  // Seq_cst: pairs with mirror.
  call* peek_if(const void* context) const noexcept {
    call* const c = static_cast<call*>(raw_.load(std::memory_order_seq_cst));
    return c != nullptr && c->context() == context ? c : nullptr;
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
    retired_serial_ = c.serial();
    retired_cause_.store(c.cause(), std::memory_order_release);
  }

  // Release: a reader that sees the mirror sees the change before it.
  // Seq_cst: pairs with peek_if, which an audio event makes after counting
  // itself on the channel (channel_imp.h, parking).
  void mirror(void* raw) noexcept { raw_.store(raw, std::memory_order_seq_cst); }

  call_ptr call_;
  std::atomic<void*> raw_{nullptr};
  // Orders the changes and their mirror stores, so the mirror always names
  // the call the slot holds.
  spin_lock lock_;
  uint64_t retired_serial_ = 0;  // under lock_: the call last taken out
  std::atomic<uint32_t> retired_cause_{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
