// The control interface of dssdk_sim.h: programming, inspecting and
// resetting the simulator, and delivering events.
#include <stdexcept>
#include <utility>

#include "sim/dssdk_sim.h"
#include "sim/export.h"
#include "sim/live_mode.h"
#include "sim/in_flight.h"
#include "sim/state.h"

namespace dssdk_sim {

using detail::handle_info;
using detail::handle_kind;
using detail::the_state;

namespace {

constexpr uint32_t max_block_length = 640;

// The mutex is a plain std::mutex, which a thread must not lock twice. Code holding this lock must
// therefore not call another function here that takes it, such as name(), or describe(), which
// goes through name().
std::unique_lock<std::mutex> locked() { return std::unique_lock<std::mutex>(the_state().mutex); }

}  // namespace

DSSDK_SIM_EXPORT void reset() {
  live::use_scripted_mode();
  auto& st = the_state();
  detail::data old;
  {
    auto lock = locked();
    // Swapping in a default-constructed `data` resets everything kept in `d` in one step, so a
    // field added there is reset without further code here.
    std::swap(old, st.d);
    // next_serial lies outside `d` and so survives the swap. It has to be stored after the swap,
    // or it would land in the discarded data.
    st.d.epoch_first = st.next_serial;
  }
  // `old` dies here, outside the lock: a hook may own objects whose
  // destructors call back into the simulator.
}

// --- the log -------------------------------------------------------------

DSSDK_SIM_EXPORT void set_logging(bool on) {
  live::use_scripted_mode();
  auto lock = locked();
  the_state().d.logging = on;
}

// Returns a copy, so the caller can walk the entries while board operations go on appending to the
// log.
DSSDK_SIM_EXPORT std::vector<board_call> log() {
  auto lock = locked();
  return the_state().d.log;
}

DSSDK_SIM_EXPORT std::vector<std::string> ops() { return ops_since(0); }

DSSDK_SIM_EXPORT std::size_t log_size() {
  auto lock = locked();
  return the_state().d.log.size();
}

DSSDK_SIM_EXPORT std::vector<std::string> ops_since(std::size_t mark) {
  std::vector<board_call> entries;
  {
    auto lock = locked();
    const auto& all = the_state().d.log;
    // A mark at or past the end gives an empty list. With 5 entries, mark 3 copies entries 3 and
    // 4, and mark 5 copies none; a mark taken before clear_log() may also lie past the end.
    if (mark < all.size()) entries.assign(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
  }
  // describe() looks up handle names under the lock itself.
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  // Handle names are looked up now, not when the call was logged.
  for (const auto& entry : entries) lines.push_back(describe(entry));
  return lines;
}

DSSDK_SIM_EXPORT void clear_log() {
  // Declared before the lock, so it is destroyed after it: the old entries are freed with the
  // mutex already released.
  std::vector<board_call> old;
  auto lock = locked();
  std::swap(old, the_state().d.log);
}

// --- programmed behaviour -----------------------------------------------

DSSDK_SIM_EXPORT void set_results(const std::string& op, std::vector<DivaResult> results) {
  live::use_scripted_mode();
  // Resolved before anything is changed, so an exception from here leaves the programmed results
  // as they were.
  const auto index = static_cast<std::size_t>(detail::op_by_name_or_throw(op, "set_results"));
  auto lock = locked();
  the_state().d.results[index].assign(results.begin(), results.end());
}

DSSDK_SIM_EXPORT void set_line_devices(std::vector<line_device> devices) {
  live::use_scripted_mode();
  auto lock = locked();
  // The previous devices end up in the parameter, which outlives the lock.
  std::swap(the_state().d.devices, devices);
}

DSSDK_SIM_EXPORT void set_call_info_cause(uint32_t word) {
  live::use_scripted_mode();
  auto lock = locked();
  the_state().d.call_info_cause = word;
}

DSSDK_SIM_EXPORT void set_hook(const std::string& op, std::function<void(const board_call&)> fn) {
  live::use_scripted_mode();
  const auto index = static_cast<std::size_t>(detail::op_by_name_or_throw(op, "set_hook"));
  detail::hook_ptr hook;
  // With an empty `fn` the pointer stays null, and the swap below then removes the hook.
  if (fn) hook = std::make_shared<const std::function<void(const board_call&)>>(std::move(fn));
  {
    auto lock = locked();
    std::swap(the_state().d.hooks[index], hook);
  }
  // The replaced hook (now in `hook`) is released outside the lock.
}

// --- calls and audio --------------------------------------------------------

DSSDK_SIM_EXPORT void* offer_call() {
  live::use_scripted_mode();
  auto lock = locked();
  return the_state().make_handle(handle_kind::call);
}

namespace {
void queue_block(void* call, const void* data, uint32_t length, uint32_t count, bool misreported,
                 uint32_t reported) {
  live::use_scripted_mode();
  if (length > max_block_length)
    throw std::invalid_argument("queue_receive: block of " + std::to_string(length) +
                                " bytes, at most 640");
  if (data == nullptr && length != 0) throw std::invalid_argument("queue_receive: null data");
  detail::pending_block block;
  if (length != 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    block.bytes.assign(bytes, bytes + length);
  }
  block.remaining = count;
  block.misreported = misreported;
  block.reported = reported;
  auto lock = locked();
  auto& st = the_state();
  const handle_info* info = st.find(call);
  if (info == nullptr || info->kind != handle_kind::call)
    throw std::invalid_argument("queue_receive: " + st.name_of(call) + " is not a call of the simulator");
  // Data for a closed call is dropped, as the board would drop it.
  if (!info->open || count == 0) return;
  st.d.receive_queues[st.serial_of(call)].push_back(std::move(block));
}
}  // namespace

DSSDK_SIM_EXPORT void queue_receive(void* call, const void* data, uint32_t length, uint32_t count) {
  queue_block(call, data, length, count, false, 0);
}

DSSDK_SIM_EXPORT void queue_receive_misreported(void* call, const void* data, uint32_t length,
                                                uint32_t reported, uint32_t count) {
  queue_block(call, data, length, count, true, reported);
}

DSSDK_SIM_EXPORT std::size_t receive_waiting(void* call) {
  auto lock = locked();
  auto& st = the_state();
  // Unlike queue_receive(), an unknown handle is no error here and counts as nothing waiting.
  if (st.find(call) == nullptr) return 0;
  const auto queue = st.d.receive_queues.find(st.serial_of(call));
  if (queue == st.d.receive_queues.end()) return 0;
  std::size_t waiting = 0;
  // Sums repeats, not queue entries: two entries with 3 and 2 remaining give 5.
  for (const auto& block : queue->second) waiting += block.remaining;
  return waiting;
}

DSSDK_SIM_EXPORT void set_hold_sent(bool on) {
  live::use_scripted_mode();
  auto lock = locked();
  the_state().d.hold_sent = on;
}

DSSDK_SIM_EXPORT std::size_t in_flight(void* call) {
  auto lock = locked();
  // This map is keyed by the handle itself, unlike the receive queues.
  const auto& held = the_state().d.in_flight;
  const auto found = held.find(call);
  return found == held.end() ? 0 : found->second.size();
}

DSSDK_SIM_EXPORT bool confirm_sent(void* call) {
  live::use_scripted_mode();
  auto lock = locked();
  return detail::confirm_block(the_state(), call);
}

DSSDK_SIM_EXPORT void check_in_flight() {
  auto lock = locked();
  detail::check_blocks(the_state());
}

DSSDK_SIM_EXPORT void set_receive_auto(uint32_t length) {
  live::use_scripted_mode();
  auto lock = locked();
  the_state().d.receive_auto = length;
}

// --- events -------------------------------------------------------------

// Runs the event callback on the calling thread, with the lock released.
DSSDK_SIM_EXPORT bool fire(int32_t event, void* object, uint32_t parameter) {
  live::use_scripted_mode();
  DivaEventCallback callback;
  void* context;
  {
    auto lock = locked();
    // Callback and context are read under one lock so that they belong together. The lock must be
    // gone before the call below, because the callback may run board operations that need it. A
    // change of registration after this point does not affect the call being made.
    callback = the_state().d.callback;
    context = the_state().d.callback_context;
  }
  if (callback == nullptr) return false;
  callback(context, event, object, parameter);
  return true;
}

// --- handles and the board contract ----------------------------------------

DSSDK_SIM_EXPORT std::string name(void* handle) {
  auto lock = locked();
  return the_state().name_of(handle);
}

DSSDK_SIM_EXPORT std::size_t open_calls() {
  auto lock = locked();
  return the_state().d.open_calls;
}

DSSDK_SIM_EXPORT std::size_t close_count(void* call) {
  auto lock = locked();
  const handle_info* info = the_state().find(call);
  // Unknown handles and app handles both give 0, the same answer as for a call never closed.
  return info != nullptr && info->kind == handle_kind::call ? info->close_count : 0;
}

DSSDK_SIM_EXPORT std::size_t registrations() {
  auto lock = locked();
  return the_state().d.registrations;
}

DSSDK_SIM_EXPORT std::size_t unregistrations() {
  auto lock = locked();
  return the_state().d.unregistrations;
}

DSSDK_SIM_EXPORT bool registered() {
  auto lock = locked();
  return the_state().d.registered_apps != 0;
}

DSSDK_SIM_EXPORT std::size_t terminations() {
  auto lock = locked();
  return the_state().d.terminations;
}

DSSDK_SIM_EXPORT std::size_t initializations() {
  auto lock = locked();
  return the_state().d.initializations;
}

DSSDK_SIM_EXPORT std::vector<std::string> violations() {
  auto lock = locked();
  return the_state().d.violations;
}

}  // namespace dssdk_sim
