// The C interface of the stepped clock (sim/dssdk_stepped.h) over the
// current live board. Each function finds the board under the simulator's
// state mutex and calls it with that mutex released (a step waits for the
// event thread, which takes the state mutex to make offered calls).
// Nothing unwinds out of it.
#include "sim/dssdk_stepped.h"

#include <cstring>
#include <memory>
#include <string>

#include "sim/export.h"
#include "sim/live_board.h"
#include "sim/state.h"

namespace {

using dssdk_sim::live::board;

// The running live board (running_only), or the current or last one.
std::shared_ptr<board> current(bool running_only) {
  auto& st = dssdk_sim::detail::the_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (running_only && !st.live_running) return nullptr;
  return st.live_board;
}

std::size_t copy_text(const std::string& text, char* buffer, std::size_t size) {
  if (buffer != nullptr && size != 0) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

DSSDK_SIM_EXPORT int dssdk_stepped_advance(int64_t until_us) {
  try {
    const auto b = current(true);
    return b ? b->step_to(until_us) : 1;
  } catch (...) {
    return 1;
  }
}

DSSDK_SIM_EXPORT int64_t dssdk_stepped_now(void) {
  try {
    const auto b = current(true);
    return b ? b->step_now() : -1;
  } catch (...) {
    return -1;
  }
}

DSSDK_SIM_EXPORT int64_t dssdk_stepped_next(void) {
  try {
    const auto b = current(true);
    return b ? b->step_next() : -1;
  } catch (...) {
    return -1;
  }
}

DSSDK_SIM_EXPORT uint64_t dssdk_stepped_offer(const char* caller, const char* far_end, char* error, size_t size) {
  std::string problem = "no stepped board runs";
  uint64_t serial = 0;
  try {
    if (const auto b = current(true)) serial = b->step_offer(or_empty(caller), or_empty(far_end), problem);
  } catch (...) {
    problem = "out of memory";
  }
  if (serial == 0) copy_text(problem, error, size);
  return serial;
}

DSSDK_SIM_EXPORT uint64_t dssdk_stepped_offer_call(uint64_t serial) {
  try {
    const auto b = current(false);
    return b ? b->step_offer_call(serial) : 0;
  } catch (...) {
    return 0;
  }
}

DSSDK_SIM_EXPORT int dssdk_stepped_dial_rule(const char* prefix, const char* far_end, char* error, size_t size) {
  std::string problem = "no stepped board runs";
  int result = 1;
  try {
    if (const auto b = current(true)) result = b->step_dial_rule(or_empty(prefix), or_empty(far_end), problem);
  } catch (...) {
    problem = "out of memory";
  }
  if (result != 0) copy_text(problem, error, size);
  return result;
}

DSSDK_SIM_EXPORT int dssdk_stepped_act(uint64_t call, const char* action, char* error, size_t size) {
  std::string problem = "no stepped board runs";
  int result = 1;
  try {
    if (const auto b = current(true)) result = b->step_act(call, or_empty(action), problem);
  } catch (...) {
    problem = "out of memory";
  }
  if (result != 0) copy_text(problem, error, size);
  return result;
}

DSSDK_SIM_EXPORT int dssdk_stepped_speak(uint64_t call, const int16_t* samples, size_t count) {
  try {
    const auto b = current(true);
    return b ? b->step_speak(call, samples, count) : 1;
  } catch (...) {
    return 1;
  }
}

DSSDK_SIM_EXPORT size_t dssdk_stepped_calls(char* buffer, size_t size) {
  try {
    const auto b = current(false);
    return copy_text(b ? b->step_calls() : std::string("[]"), buffer, size);
  } catch (...) {
    return copy_text("[]", buffer, size);
  }
}

DSSDK_SIM_EXPORT size_t dssdk_stepped_audio(uint64_t call, int heard, int16_t* out, size_t max) {
  try {
    const auto b = current(false);
    return b ? b->step_audio(call, heard != 0, out, max) : 0;
  } catch (...) {
    return 0;
  }
}

DSSDK_SIM_EXPORT int dssdk_stepped_watch(int64_t bound_us) {
  try {
    const auto b = current(true);
    return b ? b->step_watch(bound_us) : 1;
  } catch (...) {
    return 1;
  }
}

DSSDK_SIM_EXPORT size_t dssdk_stepped_slow_notifications(char* buffer, size_t size) {
  try {
    const auto b = current(false);
    return copy_text(b ? b->step_slow_notifications() : std::string("{}"), buffer, size);
  } catch (...) {
    return copy_text("{}", buffer, size);
  }
}

}  // extern "C"
