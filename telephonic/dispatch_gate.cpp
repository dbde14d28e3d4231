#include "telephonic/dispatch_gate.h"

#include <atomic>
#include <cstdint>

#include "board/traced_calls.h"
#include "telephonic/engine_imp.h"
#include "telephonic/engine_singleton.h"
#include "telephonic/spin_wait.h"

namespace virelo {
namespace telephonic {
namespace dispatch_gate {

// What this thread has to do with events: how deep it is inside them
// (nested when a board operation called from a handler delivers another
// event), whether DivaTerminate waits for the outermost one to end, and the
// channel tables a terminate from inside them kept alive, released as the
// outermost event ends. One constant-initialised, trivially destructible
// struct (no guard, no registration), its address taken once per event:
// in the shared module every thread_local access is a call.
struct thread_state {
  uint32_t depth;
  bool terminate_pending;
  std::vector<boost::shared_ptr<channel_imp>>* kept_tables;
};

namespace {

std::atomic<engine_imp*> open_for{nullptr};
std::atomic<uint32_t> events_inside{0};
// DivaTerminate calls waiting for the end of an event, on any thread.
std::atomic<uint32_t> terminates_waiting{0};

thread_local thread_state state = {0, false, nullptr};

// This thread's state. The empty asm hides where the pointer came from, so
// the compiler keeps it instead of computing the address again after every
// atomic.
thread_state& this_thread() noexcept {
  thread_state* t = &state;
#if defined(__GNUC__)
  asm("" : "+r"(t));
#endif
  return *t;
}

}  // namespace

void open(engine_imp* engine) noexcept { open_for.store(engine, std::memory_order_seq_cst); }

void close(engine_imp* engine) noexcept {
  engine_imp* expected = engine;
  open_for.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  // Events of other threads still inside were admitted before the gate shut;
  // wait for them.
  const uint32_t own = this_thread().depth;
  spin_wait([own] { return events_inside.load(std::memory_order_seq_cst) <= own; });
}

void wait_for_board_terminate() noexcept {
  // Acquire: pairs with the release below, so the board has been stopped
  // before this thread starts it again.
  spin_wait([] { return terminates_waiting.load(std::memory_order_acquire) == 0; });
}

bool board_terminate_due() noexcept {
  // Acquire: as wait_for_board_terminate.
  return terminates_waiting.load(std::memory_order_acquire) != 0;
}

bool inside_event() noexcept { return this_thread().depth != 0; }

void terminate_board_after_event() noexcept {
  thread_state& t = this_thread();
  if (t.terminate_pending) return;
  t.terminate_pending = true;
  terminates_waiting.fetch_add(1, std::memory_order_relaxed);
}

bool board_terminate_pending() noexcept { return this_thread().terminate_pending; }

void keep_until_event_ends(std::vector<boost::shared_ptr<channel_imp>> table) {
  thread_state& t = this_thread();
  if (t.kept_tables == nullptr) {
    t.kept_tables = new std::vector<boost::shared_ptr<channel_imp>>(std::move(table));
  } else {
    t.kept_tables->insert(t.kept_tables->end(), table.begin(), table.end());
  }
}

event_scope::event_scope() noexcept : thread_(&this_thread()) {
  ++thread_->depth;
  events_inside.fetch_add(1, std::memory_order_seq_cst);
  engine_imp* const candidate = open_for.load(std::memory_order_seq_cst);
  // The gate is open only for the engine of the singleton; anything else
  // (no engine, an engine being erased) counts as none.
  engine_ = candidate != nullptr &&
                    static_cast<telephonic::engine*>(candidate) ==
                        engine_singleton.load(std::memory_order_acquire)
                ? candidate
                : nullptr;
}

event_scope::~event_scope() {
  thread_state& t = *thread_;
  if (t.depth == 1 && t.kept_tables != nullptr) {
    // The outermost event is done with the channels: they go now, in table
    // order, while it still counts as inside.
    std::vector<boost::shared_ptr<channel_imp>>* tables = t.kept_tables;
    t.kept_tables = nullptr;
    delete tables;
  }
  events_inside.fetch_sub(1, std::memory_order_seq_cst);
  if (--t.depth == 0 && t.terminate_pending) {
    t.terminate_pending = false;
    (void)DivaTerminate();
    terminates_waiting.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo
