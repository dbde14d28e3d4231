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

namespace {

std::atomic<engine_imp*> open_for{nullptr};
std::atomic<uint32_t> events_inside{0};
// DivaTerminate calls waiting for the end of an event, on any thread.
std::atomic<uint32_t> terminates_waiting{0};

// This thread's events being handled (nested when a board operation called
// from a handler delivers another event), and whether DivaTerminate waits
// for the outermost one to end.
thread_local uint32_t depth = 0;
thread_local bool terminate_pending = false;
// The channel tables a terminate from inside this thread's events kept
// alive, released as the outermost event ends. A plain pointer: a
// thread_local with a destructor costs every event a registration check.
thread_local std::vector<boost::shared_ptr<channel_imp>>* kept_tables = nullptr;

}  // namespace

void open(engine_imp* engine) noexcept { open_for.store(engine, std::memory_order_seq_cst); }

void close(engine_imp* engine) noexcept {
  engine_imp* expected = engine;
  open_for.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  // Events of other threads still inside were admitted before the gate shut;
  // wait for them.
  spin_wait([] { return events_inside.load(std::memory_order_seq_cst) <= depth; });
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

bool inside_event() noexcept { return depth != 0; }

void terminate_board_after_event() noexcept {
  if (terminate_pending) return;
  terminate_pending = true;
  terminates_waiting.fetch_add(1, std::memory_order_relaxed);
}

bool board_terminate_pending() noexcept { return terminate_pending; }

void keep_until_event_ends(std::vector<boost::shared_ptr<channel_imp>> table) {
  if (kept_tables == nullptr) {
    kept_tables = new std::vector<boost::shared_ptr<channel_imp>>(std::move(table));
  } else {
    kept_tables->insert(kept_tables->end(), table.begin(), table.end());
  }
}

event_scope::event_scope() noexcept {
  ++depth;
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
  if (depth == 1 && kept_tables != nullptr) {
    // The outermost event is done with the channels: they go now, in table
    // order, while it still counts as inside.
    std::vector<boost::shared_ptr<channel_imp>>* tables = kept_tables;
    kept_tables = nullptr;
    delete tables;
  }
  events_inside.fetch_sub(1, std::memory_order_seq_cst);
  if (--depth == 0 && terminate_pending) {
    terminate_pending = false;
    (void)DivaTerminate();
    terminates_waiting.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace dispatch_gate
}  // namespace telephonic
}  // namespace virelo
