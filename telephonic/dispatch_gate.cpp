#include "telephonic/dispatch_gate.h"

#include <atomic>

#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {
namespace dispatch_gate {

namespace {

// Each word on a cache line of its own, and nothing else on them: the event
// thread changes events_inside twice per event, and nothing that writers
// read on every block may share its line.
struct gate_words {
  alignas(64) std::atomic<channel_table*> open_for{nullptr};
  alignas(64) std::atomic<uint32_t> events_inside{0};
};
static_assert(sizeof(gate_words) == 128, "two whole lines");
gate_words gate;

// How deep this thread is inside events (nested when a board operation
// called from a handler delivers another event). Constant-initialised and
// trivially destructible (no guard, no registration), its address taken
// once per event: in the shared module every thread_local access is a call.
thread_local uint32_t depth = 0;

// This thread's depth. The empty asm hides where the pointer came from, so
// the compiler keeps it instead of computing the address again after every
// atomic.
uint32_t* this_thread() noexcept {
  uint32_t* d = &depth;
#if defined(__GNUC__)
  asm("" : "+r"(d));
#endif
  return d;
}

}  // namespace

void open(channel_table* table) noexcept { gate.open_for.store(table, std::memory_order_seq_cst); }

void close(channel_table* table) noexcept {
  channel_table* expected = table;
  gate.open_for.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
}

void wait_for_other_threads() noexcept {
  const uint32_t own = *this_thread();
  spin_wait([own] { return gate.events_inside.load(std::memory_order_seq_cst) <= own; });
}

bool inside_event() noexcept { return *this_thread() != 0; }

event_scope::event_scope() noexcept : depth_(this_thread()) {
  ++*depth_;
  gate.events_inside.fetch_add(1, std::memory_order_seq_cst);
  table_ = gate.open_for.load(std::memory_order_seq_cst);
}

event_scope::~event_scope() {
  gate.events_inside.fetch_sub(1, std::memory_order_seq_cst);
  --*depth_;
}

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo
