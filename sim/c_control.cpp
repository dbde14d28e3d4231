// The C control interface of dssdk_sim_c.h, over the C++ one. Nothing may
// unwind out of it: its callers may have another C++ run-time, to which an
// exception of ours is no exception at all.
#include "sim/dssdk_sim_c.h"

#include <cstring>
#include <string>
#include <vector>

#include "sim/dssdk_sim.h"
#include "sim/export.h"

namespace {

// Copies text into out as dssdk_sim_c.h says; its full length.
int32_t copy_out(const std::string& text, char* out, uint32_t size) {
  if (out != nullptr && size != 0) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

// Entry index of the log into *entry; false when there is none.
bool entry_at(uint32_t index, dssdk_sim::board_call* entry) {
  const std::vector<dssdk_sim::board_call> all = dssdk_sim::log();
  if (index >= all.size()) return false;
  *entry = all[index];
  return true;
}

}  // namespace

extern "C" {

DSSDK_SIM_EXPORT void dssdk_sim_c_reset(uint32_t devices, uint32_t channels) {
  try {
    dssdk_sim::reset();
    dssdk_sim::line_device device;
    device.channels = channels;
    dssdk_sim::set_line_devices(std::vector<dssdk_sim::line_device>(devices, device));
  } catch (...) {
  }
}

DSSDK_SIM_EXPORT int32_t dssdk_sim_c_set_result(const char* op, uint32_t result) {
  try {
    dssdk_sim::set_results(op != nullptr ? op : "", {result});
    return 0;
  } catch (...) {
    return 1;
  }
}

DSSDK_SIM_EXPORT uint32_t dssdk_sim_c_log_size(void) {
  try {
    return static_cast<uint32_t>(dssdk_sim::log_size());
  } catch (...) {
    return 0;
  }
}

DSSDK_SIM_EXPORT int32_t dssdk_sim_c_describe(uint32_t index, char* out, uint32_t size) {
  try {
    dssdk_sim::board_call entry;
    return entry_at(index, &entry) ? copy_out(dssdk_sim::describe(entry), out, size) : -1;
  } catch (...) {
    return -1;
  }
}

DSSDK_SIM_EXPORT int32_t dssdk_sim_c_text(uint32_t index, char* out, uint32_t size) {
  try {
    dssdk_sim::board_call entry;
    return entry_at(index, &entry) ? copy_out(entry.text, out, size) : -1;
  } catch (...) {
    return -1;
  }
}

DSSDK_SIM_EXPORT void* dssdk_sim_c_handle(uint32_t index) {
  try {
    dssdk_sim::board_call entry;
    return entry_at(index, &entry) ? entry.handle : nullptr;
  } catch (...) {
    return nullptr;
  }
}

DSSDK_SIM_EXPORT void* dssdk_sim_c_context(uint32_t index) {
  try {
    dssdk_sim::board_call entry;
    return entry_at(index, &entry) ? entry.context : nullptr;
  } catch (...) {
    return nullptr;
  }
}

DSSDK_SIM_EXPORT void* dssdk_sim_c_offer_call(void) {
  try {
    return dssdk_sim::offer_call();
  } catch (...) {
    return nullptr;
  }
}

DSSDK_SIM_EXPORT int32_t dssdk_sim_c_queue_receive(void* call, const void* data, uint32_t length) {
  try {
    dssdk_sim::queue_receive(call, data, length, 1);
    return 0;
  } catch (...) {
    return 1;
  }
}

// Runs the module's callback on the calling thread.
DSSDK_SIM_EXPORT int32_t dssdk_sim_c_fire(int32_t event, void* object, uint32_t parameter) {
  try {
    return dssdk_sim::fire(event, object, parameter) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

DSSDK_SIM_EXPORT uint32_t dssdk_sim_c_violations(void) {
  try {
    return static_cast<uint32_t>(dssdk_sim::violations().size());
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

DSSDK_SIM_EXPORT uint32_t dssdk_sim_c_open_calls(void) {
  try {
    return static_cast<uint32_t>(dssdk_sim::open_calls());
  } catch (...) {
    return 0xFFFFFFFFu;
  }
}

DSSDK_SIM_EXPORT int32_t dssdk_sim_c_registered(void) {
  try {
    return dssdk_sim::registered() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

}  // extern "C"
