// Handle tracking and operation names of the simulated board SDK.
#include "sim/state.h"

#include <stdexcept>

namespace dssdk_sim {
namespace detail {
namespace {

// Gives out handles as opaque numbers and maps them back to their records, and translates between
// operations and their names. A handle encodes a serial number; the serial finds its record in a
// sliding table, or in a side map once it has left that table. The names are indexed by the enum's
// value, so their order must match op.
constexpr const char* op_names[op_count] = {
    "DivaInitialize",        "DivaRegister",          "DivaUnregister",
    "DivaGetNumLineDevices", "DivaGetLineDeviceInfo", "DivaListen",
    "DivaTerminate",         "DivaCreateCall",        "DivaSetCallProperties",
    "DivaDial",              "DivaAnswer",            "DivaCloseCall",
    "DivaEnableEchoCanceller", "DivaGetCallInfo",     "DivaReceiveData",
    "DivaSendData",          "DivaClearDTMFBuffer",   "DivaSendDTMF",
    "DivaSendVoiceFile",     "DivaStopSendingVoiceFile", "DivaReportDTMF",
};

// Handle values are base + stride * serial: never null, never dereferenced,
// distinct for every handle made.
constexpr uintptr_t handle_base = 0x10000;
constexpr uintptr_t handle_stride = 16;

}  // namespace

const char* op_name(op o) { return op_names[static_cast<std::size_t>(o)]; }

bool op_by_name(const std::string& name, op& out) {
  for (std::size_t i = 0; i < op_count; ++i) {
    if (name == op_names[i]) {
      out = static_cast<op>(i);
      return true;
    }
  }
  return false;
}

op op_by_name_or_throw(const std::string& name, const char* caller) {
  op o;
  if (!op_by_name(name, o))
    throw std::invalid_argument(std::string(caller) + ": no board operation named \"" + name + "\"");
  return o;
}

state& the_state() {
  static state* const instance = new state;
  return *instance;
}

namespace {
// Handles the live mode's table describes in full (state.h): 1 MiB of them.
constexpr std::size_t live_handle_window = 65536;
}  // namespace

void* state::make_handle(handle_kind kind) {
  const uint64_t serial = next_serial++;
  handle_info info{};
  info.kind = kind;
  info.open = kind == handle_kind::call;
  info.number = kind == handle_kind::app ? ++d.apps_made : ++d.calls_made;
  info.board = d.board_number;
  d.handles.push_back(info);
  if (!scripted) {
    while (d.handles.size() > live_handle_window) {
      const handle_info& oldest = d.handles.front();
      if (oldest.kind == handle_kind::app || oldest.open) d.kept[d.epoch_first] = oldest;
      d.handles.pop_front();
      ++d.epoch_first;
    }
  }
  if (kind == handle_kind::app)
    d.apps.push_back(serial);
  else
    ++d.open_calls;
  return reinterpret_cast<void*>(handle_base + handle_stride * static_cast<uintptr_t>(serial));
}

handle_info* state::find(void* handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  // Rejects null and values between strides: 0x10030 is serial 3, 0x10008 is no handle.
  if (value < handle_base || (value - handle_base) % handle_stride != 0) return nullptr;
  return find_serial((value - handle_base) / handle_stride);
}

// The pointer leads into the table itself, so a later make_handle that trims this entry leaves it
// dangling; use it under the same lock.
handle_info* state::find_serial(uint64_t serial) {
  if (serial < d.epoch_first) {
    const auto it = d.kept.find(serial);
    return it == d.kept.end() ? nullptr : &it->second;
  }
  // Cannot wrap, as smaller serials were handled above.
  if (serial - d.epoch_first >= d.handles.size()) return nullptr;
  return &d.handles[static_cast<std::size_t>(serial - d.epoch_first)];
}

// Does no checking: a value below the base would wrap to a huge serial.
uint64_t state::serial_of(void* handle) const {
  return (reinterpret_cast<uintptr_t>(handle) - handle_base) / handle_stride;
}

// Closed calls keep their name while their record lasts, so violations can still cite them.
std::string state::name_of(void* handle) {
  if (handle == nullptr) return "null";
  const handle_info* info = find(handle);
  if (info == nullptr) return "?";
  return (info->kind == handle_kind::app ? "app" : "call") + std::to_string(info->number);
}

}  // namespace detail
}  // namespace dssdk_sim
