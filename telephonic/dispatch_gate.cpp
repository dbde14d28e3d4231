#include "telephonic/dispatch_gate.h"

#include <atomic>
#include <new>

#include "pool/pool_testing.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {
namespace dispatch_gate {

namespace {

// Where a thread says how deep it is inside events, for terminate to see.
// Each thread that handles events has a slot of its own, on a cache line of
// its own: entering an event is one sequentially consistent store there (one
// exchange on x86) and leaving it a release store, with no line shared
// between the event threads, where a shared count would take two
// read-modify-writes per event. A slot is listed for good once made; a
// thread that ends gives its slot up for the next thread that handles
// events (not on Windows, where a thread_local's destructor may run after
// the thread's storage is gone: there the slot stays with its ended thread,
// at 0).
//
// The one shared slot, listed from the start, serves a thread that could
// get no slot of its own (no memory for one): there every event adds and
// subtracts, as a shared count would.
struct alignas(64) thread_slot {
  constexpr thread_slot(bool is_shared, thread_slot* after) noexcept
      : shared(is_shared), next(after) {}
  std::atomic<uint32_t> inside{0};  // events its thread is inside
  std::atomic<bool> taken{false};   // a thread holds the slot
  const bool shared;
  thread_slot* next;                // in the list; set before the slot is listed
};

thread_slot shared_slot(true, nullptr);
// Where a thread's slot points before its first event: never listed, and
// marked shared so that the event's own path finds it on its one test of
// the slot, and claims a slot there.
thread_slot unclaimed_slot(true, nullptr);

struct gate_words {
  alignas(64) std::atomic<channel_table*> open_for{nullptr};
  // The list of slots, newest first; slots are pushed and never taken out.
  alignas(64) std::atomic<thread_slot*> slots{&shared_slot};
};
gate_words gate;

}  // namespace

// This thread's part: its depth (nested when a board operation called from
// a handler delivers another event) and its slot. Constant-initialised and
// trivially destructible (no guard, no registration), its address taken once
// per event.
struct thread_part {
  uint32_t depth = 0;
  thread_slot* slot = &unclaimed_slot;
};

namespace {

thread_local thread_part part;

// This thread's part. The empty asm hides where the pointer came from, so
// the compiler keeps it instead of computing the address again after every
// atomic.
thread_part* this_thread() noexcept {
  thread_part* p = &part;
#if defined(__GNUC__)
  asm("" : "+r"(p));
#endif
  return p;
}

void list(thread_slot* s) noexcept {
  // seq_cst: a terminate that does not find the slot in its look at the list
  // comes before the slot's first store, whose event then finds the gate
  // closed.
  thread_slot* head = gate.slots.load(std::memory_order_seq_cst);
  do {
    s->next = head;
  } while (!gate.slots.compare_exchange_weak(head, s, std::memory_order_seq_cst,
                                             std::memory_order_seq_cst));
}

#if !defined(_WIN32)
// Gives the thread's slot up when the thread ends; armed with its first
// slot. The thread is inside no event then: the slot reads 0.
struct slot_release {
  bool armed = false;
  ~slot_release() {
    thread_slot* s = part.slot;
    // An event the thread still handles after this (from another
    // thread-exit destructor) counts in the shared slot.
    part.slot = &shared_slot;
    // release: the slot's last store comes before the next holder's claim.
    if (armed && !s->shared) s->taken.store(false, std::memory_order_release);
  }
};
thread_local slot_release releaser;
#endif

// Event thread, on its first event: a listed slot that an ended thread gave
// up, else a new one, else the shared one.
thread_slot* claim(thread_part& p) noexcept {
  thread_slot* s = nullptr;
  const bool none_of_its_own = pool_testing::should_fail(pool_testing::allocation::event_slot);
  for (thread_slot* t = none_of_its_own ? nullptr : gate.slots.load(std::memory_order_acquire);
       t != nullptr; t = t->next) {
    // acquire: the slot's last holder is done with it.
    if (!t->shared && !t->taken.load(std::memory_order_relaxed) &&
        !t->taken.exchange(true, std::memory_order_acquire)) {
      s = t;
      break;
    }
  }
  if (s == nullptr && !none_of_its_own) {
    s = new (std::nothrow) thread_slot(false, nullptr);
    if (s != nullptr) {
      s->taken.store(true, std::memory_order_relaxed);
      list(s);
    }
  }
  if (s == nullptr) s = &shared_slot;
#if !defined(_WIN32)
  releaser.armed = true;  // registers the thread-exit destructor
#endif
  p.slot = s;
  return s;
}

}  // namespace

void open(channel_table* table) noexcept { gate.open_for.store(table, std::memory_order_seq_cst); }

void close(channel_table* table) noexcept {
  channel_table* expected = table;
  gate.open_for.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
}

void wait_for_other_threads() noexcept {
  const thread_part* const own = this_thread();
  for (thread_slot* s = gate.slots.load(std::memory_order_seq_cst); s != nullptr; s = s->next) {
    if (s == own->slot && !s->shared) continue;  // this thread's own events
    // In the shared slot this thread's own events count too.
    const uint32_t own_there = s == own->slot ? own->depth : 0;
    spin_wait([s, own_there] { return s->inside.load(std::memory_order_seq_cst) <= own_there; });
  }
}

bool inside_event() noexcept { return this_thread()->depth != 0; }

// The way in for a thread without a slot of its own: its first event
// claims one; with the shared slot, each event adds. Out of line, so that
// the way in of every other event stays a few instructions long.
[[gnu::noinline]] void event_scope::enter_shared() noexcept {
  thread_part& p = *part_;
  thread_slot* s = p.slot;
  if (s == &unclaimed_slot) s = claim(p);
  ++p.depth;
  // seq_cst: as in the constructor.
  if (s->shared) {
    s->inside.fetch_add(1, std::memory_order_seq_cst);
  } else {
    s->inside.store(p.depth, std::memory_order_seq_cst);
  }
  table_ = gate.open_for.load(std::memory_order_seq_cst);
}

event_scope::event_scope() noexcept : part_(this_thread()) {
  thread_part& p = *part_;
  thread_slot* const s = p.slot;
  if (s->shared) {
    enter_shared();
    return;
  }
  ++p.depth;
  // seq_cst: the slot's change before the look at the gate, against
  // terminate's close before its look at the slots.
  s->inside.store(p.depth, std::memory_order_seq_cst);
  table_ = gate.open_for.load(std::memory_order_seq_cst);
}

event_scope::~event_scope() {
  thread_part& p = *part_;
  thread_slot* const s = p.slot;
  --p.depth;
  // release: everything the event did with the table comes before a
  // terminate that sees it out.
  if (s->shared) {
    s->inside.fetch_sub(1, std::memory_order_release);
  } else {
    s->inside.store(p.depth, std::memory_order_release);
  }
}

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo
