// The live board's side of its fault plan (sim/live_faults.h): operations
// that fail, call events dropped, doubled, reordered or delayed on their way
// to the module, and events for calls already closed.
#include "sim/live_board.h"

namespace dssdk_sim {
namespace live {

namespace {
constexpr micros us_per_ms = 1000;
}  // namespace

// A board operation's thread, state mutex held.
bool board::operation_fails(const char* operation, DivaResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.active() && faults_.operation_fails(operation, result);
}

// Event thread, mutex_ held (released while an event is delivered).
bool board::deliver(std::unique_lock<std::mutex>& lock, int32_t event, void* object, uint32_t parameter,
                    uint64_t call) {
  if (call == 0 || !faults_.active()) return deliver_now(lock, event, object, parameter);
  switch (faults_.fate_of(event)) {
    case event_fate::drop:
      return callback_ != nullptr;
    case event_fate::duplicate:
      if (!deliver_now(lock, event, object, parameter)) return false;
      // The second copy only while the call is still open: one for a closed
      // call is what after_close injects.
      if (find_id(call) == nullptr) return true;
      return deliver_now(lock, event, object, parameter);
    case event_fate::reorder:
      // After the next event the board delivers, at the latest one period on.
      reordered_.push_back(next_pending_);
      hold(held_event{event, object, parameter, call}, clock_.now() + config_.audio.period_ms * us_per_ms);
      return callback_ != nullptr;
    case event_fate::late:
      hold(held_event{event, object, parameter, call}, clock_.now() + faults_.plan().late_ms * us_per_ms);
      return callback_ != nullptr;
    case event_fate::deliver:
      break;
  }
  const bool delivered = deliver_now(lock, event, object, parameter);
  release_reordered(lock);
  return delivered;
}

// mutex_ held.
void board::hold(const held_event& e, micros at) {
  const uint64_t number = next_pending_++;
  pending_[number] = e;
  agenda_.add(at, task_kind::late_event, number);
}

// Event thread, mutex_ held: a held event, if still pending (a reordered one
// may have gone out already) and its call still open.
void board::deliver_held(std::unique_lock<std::mutex>& lock, uint64_t number) {
  const auto it = pending_.find(number);
  if (it == pending_.end()) return;
  const held_event e = it->second;
  pending_.erase(it);
  if (e.call != 0 && find_id(e.call) == nullptr) {
    faults_.count("held events of closed calls dropped");
    return;
  }
  deliver_now(lock, e.event, e.object, e.parameter);
}

// Event thread, mutex_ held: the events held back behind the one just
// delivered.
void board::release_reordered(std::unique_lock<std::mutex>& lock) {
  while (!reordered_.empty()) {
    const uint64_t number = reordered_.front();
    reordered_.erase(reordered_.begin());
    deliver_held(lock, number);
  }
}

// mutex_ held, from DivaCloseCall: the fault plan may have the board
// deliver the call's events once more, with the context the call had.
void board::after_close(const live_call& call) {
  if (!faults_.active() || call.context == nullptr || !faults_.stale_events_after_close()) return;
  faults_.count("calls with events after close");
  const micros at = clock_.now() + faults_.plan().after_close_ms * us_per_ms;
  for (const int32_t event : faults_.plan().after_close_events) {
    const uint32_t parameter = event == 13 ? static_cast<uint32_t>('#') : 0;
    hold(held_event{event, call.context, parameter, 0}, at);
  }
}

}  // namespace live
}  // namespace dssdk_sim
