// Mode choice and the live board's start and stop; the report query.
#include "sim/live_mode.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "sim/dssdk_live.h"
#include "sim/export.h"
#include "sim/live_board.h"

namespace dssdk_sim {
namespace live {

namespace {

// The live board's handle maker: an open call handle of the simulator's
// table. Event thread, board mutex free.
void* make_offered_call() {
  auto& st = detail::the_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.make_handle(detail::handle_kind::call);
}

// Closes an offered call's handle that no module was told of. Event
// thread, board mutex free.
void withdraw_offered_call(void* call) {
  auto& st = detail::the_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  detail::handle_info* info = st.find(call);
  if (info == nullptr || !info->open) return;
  info->open = false;
  --st.d.open_calls;
}

// State mutex held.
board_contract contract_of(detail::state& st) {
  board_contract contract;
  contract.open_calls = st.d.open_calls;
  contract.registered = st.d.registered_apps != 0;
  const auto& all = st.d.violations;
  const std::size_t first = st.live_first_violation < all.size() ? st.live_first_violation : all.size();
  contract.violations.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
  return contract;
}

}  // namespace

void use_scripted_mode() {
  auto& st = detail::the_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.scripted = true;
}

DivaResult initialize(detail::state& st) {
  if (st.scripted || st.live_running) return 0;
  try {
    scenario config = scenario_from_environment();
    st.d.devices = config.devices;
    st.live_board = board::start(std::move(config), handle_table{&make_offered_call, &withdraw_offered_call});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dssdk: %s\n", e.what());
    return 1;
  }
  st.d.logging = false;  // a live board runs for long: no log
  st.live_first_violation = st.d.violations.size();
  st.live_running = true;
  return 0;
}

void terminate() {
  auto& st = detail::the_state();
  std::shared_ptr<board> running;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    if (!st.live_running) return;
    st.live_running = false;
    running = st.live_board;
    st.live_final_contract = contract_of(st);  // for a report read while it stops
  }
  // Once the event thread is done: the stopped board's report keeps what
  // was left open; its handles are of a stopped board from now on
  // (refused), and not counted against the next board.
  running->stop([&st] {
    std::lock_guard<std::mutex> lock(st.mutex);
    st.live_final_contract = contract_of(st);
    st.d.open_calls = 0;
    st.d.registered_apps = 0;
    st.d.callback = nullptr;
    st.d.callback_context = nullptr;
    return st.live_final_contract;
  });
}

}  // namespace live
}  // namespace dssdk_sim

extern "C" DSSDK_SIM_EXPORT size_t dssdk_live_report(char* buffer, size_t size) {
  auto& st = dssdk_sim::detail::the_state();
  std::shared_ptr<dssdk_sim::live::board> current;
  dssdk_sim::live::board_contract contract;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    current = st.live_board;
    contract = st.live_running ? dssdk_sim::live::contract_of(st) : st.live_final_contract;
  }
  const std::string text = current ? current->report(contract) : std::string("{}");
  if (buffer != nullptr && size != 0) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

extern "C" DSSDK_SIM_EXPORT int dssdk_live_read_status(struct dssdk_live_status* status) {
  if (status == nullptr || status->size != sizeof(struct dssdk_live_status)) return 1;
  auto& st = dssdk_sim::detail::the_state();
  std::shared_ptr<dssdk_sim::live::board> current;
  uint64_t violations = 0, open_calls = 0;
  bool registered = false;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    current = st.live_board;
    if (st.live_running) {
      const std::size_t all = st.d.violations.size();
      violations = all > st.live_first_violation ? all - st.live_first_violation : 0;
      open_calls = st.d.open_calls;
      registered = st.d.registered_apps != 0;
    } else {
      violations = st.live_final_contract.violations.size();
      open_calls = st.live_final_contract.open_calls;
      registered = st.live_final_contract.registered;
    }
  }
  if (!current) return 1;
  const uint32_t size = status->size;
  *status = {};
  status->size = size;
  current->status(*status);
  status->violations = violations;
  status->open_calls = open_calls;
  status->registered = registered ? 1 : 0;
  return 0;
}
