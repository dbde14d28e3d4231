// The 21 board operations of board/dssdk.h in scripted mode: each one takes
// its programmed result, checks its handles against the board contract, has
// its effect, is logged, and then runs its hook with the lock released.
// In live mode the same checks run, and the effect is the live board's
// (sim/live_board.h, reached through inv.live).
#include <cstring>
#include <string>

#include "board/dssdk.h"
#include "sim/export.h"
#include "sim/live_board.h"
#include "sim/live_mode.h"
#include "sim/in_flight.h"
#include "sim/quiet.h"
#include "sim/state.h"

using dssdk_sim::board_call;
using dssdk_sim::detail::handle_info;
using dssdk_sim::detail::handle_kind;
using dssdk_sim::detail::op;
using dssdk_sim::detail::state;

namespace {

constexpr uint32_t line_device_record_size = 64;
constexpr std::size_t line_device_channels_offset = 4;
constexpr std::size_t line_device_usable_offset = 32;
constexpr uint32_t call_info_record_size = 852;
constexpr std::size_t call_info_cause_offset = 580;

uint32_t read_word(const void* record) {
  uint32_t word;
  std::memcpy(&word, record, sizeof word);
  return word;
}

void write_word(void* record, std::size_t offset, uint32_t word) {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &word, sizeof word);
}

// One board operation in progress. Holds the simulator's lock from
// construction until finish().
class invocation {
 public:
  explicit invocation(op o) : st(dssdk_sim::detail::the_state()), lock_(st.mutex), op_(o) {
    const auto index = static_cast<std::size_t>(o);
    auto& programmed_results = st.d.results[index];
    if (!programmed_results.empty()) {
      result = programmed_results.front();
      programmed_results.pop_front();
      programmed = true;
    }
    hook_ = st.d.hooks[index];
    recording = st.d.logging || hook_;
    if (st.live_running) live = st.live_board;
    // The live board's fault plan may fail this call: then it has no effect
    // on the board, as a programmed result has none.
    if (live && !programmed && live->operation_fails(dssdk_sim::detail::op_name(o), result)) programmed = true;
    if (recording) entry.op = dssdk_sim::detail::op_name(o);
  }

  invocation(const invocation&) = delete;
  invocation& operator=(const invocation&) = delete;

  void violation(const std::string& what) {
    st.d.violations.push_back(dssdk_sim::detail::op_name(op_) + (": " + what));
  }

  // The state of a call handle argument when it names an open call; null
  // otherwise, recording a violation unless the handle is null.
  handle_info* use_call(void* call) {
    if (recording) entry.handle = call;
    if (call == nullptr) return nullptr;
    handle_info* info = st.find(call);
    if (info == nullptr)
      violation("unknown handle");
    else if (info->kind != handle_kind::call)
      violation(st.name_of(call) + " is not a call");
    else if (!info->open)
      violation(st.name_of(call) + " used after close");
    else
      return info;
    return nullptr;
  }

  // The state of an app handle argument when it names a registered app;
  // null otherwise, recording a violation.
  handle_info* use_app(void* app) {
    handle_info* info = st.find(app);
    if (info == nullptr || info->kind != handle_kind::app || !info->open) {
      violation(st.name_of(app) + " not registered");
      return nullptr;
    }
    return info;
  }

  // Appends the entry to the log, releases the lock and runs the hook on the
  // calling thread; returns the operation's result.
  DivaResult finish() {
    entry.result = result;
    if (st.d.logging) st.d.log.push_back(entry);
    lock_.unlock();
    if (hook_) (*hook_)(entry);
    return result;
  }

  state& st;
  DivaResult result = 0;
  bool programmed = false;  // result came from set_results
  bool recording = false;   // entry is wanted (logging on or a hook set)
  board_call entry;
  std::shared_ptr<dssdk_sim::live::board> live;  // the running live board, if any

 private:
  dssdk_sim::detail::hook_ptr hook_;  // declared before lock_: released after unlocking
  std::unique_lock<std::mutex> lock_;
  op op_;
};

}  // namespace

extern "C" {

// Counts the call; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaInitialize(void) {
  invocation inv(op::initialize);
  ++inv.st.d.initializations;
  if (!inv.programmed) inv.result = dssdk_sim::live::initialize(inv.st);
  return inv.finish();
}

// Makes and registers a new app handle on success; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode,
                                         DivaEventCallback callback, void* context,
                                         uint32_t a, uint32_t b, uint32_t block_size) {
  invocation inv(op::register_app);
  auto& d = inv.st.d;
  void* made = nullptr;
  if (inv.result == 0) {
    if (app == nullptr) {
      inv.violation("null pointer");
    } else {
      made = inv.st.make_handle(handle_kind::app);
      inv.st.find(made)->open = true;
      ++d.registered_apps;
      ++d.registrations;
      d.callback = callback;
      d.callback_context = context;
      *app = made;
      if (inv.live) inv.live->registered(callback, context);
    }
  }
  if (inv.recording) {
    inv.entry.handle = made;
    inv.entry.context = context;
    inv.entry.args = {mode, a, b, block_size};
  }
  return inv.finish();
}

// Unregisters a registered app; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaUnregister(DivaAppHandle app) {
  invocation inv(op::unregister_app);
  auto& d = inv.st.d;
  if (handle_info* info = inv.use_app(app)) {
    info->open = false;
    --d.registered_apps;
    ++d.unregistrations;
    if (d.registered_apps == 0) {
      d.callback = nullptr;
      d.callback_context = nullptr;
    }
  }
  if (inv.recording) inv.entry.handle = app;
  const auto live = d.registered_apps == 0 ? inv.live : nullptr;
  const DivaResult result = inv.finish();
  if (live) live->unregistered();  // lock free: waits for an event being delivered
  return result;
}

// Stores the number of configured line devices; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetNumLineDevices(uint32_t* count) {
  invocation inv(op::get_num_line_devices);
  uint32_t stored = 0;
  if (inv.result == 0) {
    if (count == nullptr) {
      inv.violation("null pointer");
    } else {
      stored = static_cast<uint32_t>(inv.st.d.devices.size());
      *count = stored;
    }
  }
  if (inv.recording) inv.entry.args = {stored};
  return inv.finish();
}

// Fills the 64-byte record of a line device; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetLineDeviceInfo(uint32_t device, void* info) {
  invocation inv(op::get_line_device_info);
  const auto& devices = inv.st.d.devices;
  uint32_t first = 0;
  bool record_ok = false;
  if (info == nullptr) {
    inv.violation("null pointer");
  } else {
    first = read_word(info);
    record_ok = first == line_device_record_size;
    if (!record_ok) inv.violation("record size " + std::to_string(first));
  }
  const bool in_range = device >= 1 && device <= devices.size();
  if (!inv.programmed) inv.result = in_range ? devices[device - 1].result : 1;
  // A record of the wrong size may be shorter than 64 bytes: leave it alone.
  if (inv.result == 0 && in_range && record_ok) {
    write_word(info, line_device_channels_offset, devices[device - 1].channels);
    write_word(info, line_device_usable_offset, devices[device - 1].usable);
  }
  if (inv.recording) inv.entry.args = {device, first};
  return inv.finish();
}

// Checks the app is registered; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b) {
  invocation inv(op::listen);
  if (inv.use_app(app) != nullptr && inv.live && inv.result == 0) inv.live->listen();
  if (inv.recording) {
    inv.entry.handle = app;
    inv.entry.args = {mask, a, b};
  }
  return inv.finish();
}

// Counts the call and reports every app still registered; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaTerminate(void) {
  invocation inv(op::terminate);
  auto& d = inv.st.d;
  ++d.terminations;
  for (const uint64_t serial : d.apps) {
    const handle_info* info = inv.st.find_serial(serial);
    if (info != nullptr && info->open) inv.violation("app" + std::to_string(info->number) + " still registered");
  }
  const bool live = inv.live != nullptr;
  const DivaResult result = inv.finish();
  if (live) dssdk_sim::live::terminate();  // lock free: joins the event thread
  return result;
}

// Makes a new open call handle on success; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaCreateCall(DivaAppHandle app, void* context, DivaCallHandle* call) {
  invocation inv(op::create_call);
  inv.use_app(app);
  void* made = nullptr;
  if (inv.result == 0) {
    if (call == nullptr) {
      inv.violation("null pointer");
    } else {
      made = inv.st.make_handle(handle_kind::call);
      *call = made;
      if (inv.live) inv.live->call_created(made, context);
    }
  }
  if (inv.recording) {
    inv.entry.handle = made;
    inv.entry.app = app;
    inv.entry.context = context;
  }
  return inv.finish();
}

// Logs the property and its 32-bit value; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property,
                                                  const void* value, uint32_t size) {
  invocation inv(op::set_call_properties);
  inv.use_call(call);
  if (inv.recording) {
    uint32_t word = 0;
    if (value != nullptr) std::memcpy(&word, value, size < sizeof word ? size : sizeof word);
    inv.entry.args = {property, word, size};
  }
  return inv.finish();
}

// Logs the number dialled; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaDial(DivaCallHandle call, const char* number) {
  invocation inv(op::dial);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.result = inv.live->dial(call, number);
  if (inv.recording && number != nullptr) inv.entry.text = number;
  return inv.finish();
}

// Logs the context and flags; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags) {
  invocation inv(op::answer);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.result = inv.live->answer(call, context);
  if (inv.recording) {
    inv.entry.context = context;
    inv.entry.args = {flags};
  }
  return inv.finish();
}

// Closes the call, counting every close of the handle; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaCloseCall(DivaCallHandle call) {
  invocation inv(op::close_call);
  auto& st = inv.st;
  if (call == nullptr) {
    inv.violation("null handle");
  } else if (handle_info* info = st.find(call); info == nullptr) {
    inv.violation("unknown handle");
  } else if (info->kind != handle_kind::call) {
    inv.violation(st.name_of(call) + " is not a call");
  } else {
    ++info->close_count;
    if (!info->open) {
      inv.violation(st.name_of(call) + " already closed");
    } else {
      info->open = false;
      --st.d.open_calls;
      if (inv.live) inv.live->call_closed(call);
      // Blocks still waiting at the board for this call go with it, and so
      // do the blocks it was sending.
      if (!st.d.receive_queues.empty()) st.d.receive_queues.erase(st.serial_of(call));
      dssdk_sim::detail::release_blocks(st, call);
    }
  }
  if (inv.recording) inv.entry.handle = call;
  return inv.finish();
}

// Logs the setting; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaEnableEchoCanceller(DivaCallHandle call, uint32_t on) {
  invocation inv(op::enable_echo_canceller);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.live->echo_canceller(call, on);
  if (inv.recording) inv.entry.args = {on};
  return inv.finish();
}

// Checks the 852-byte record is sized and zeroed, then writes the cause word;
// runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetCallInfo(DivaCallHandle call, void* info) {
  invocation inv(op::get_call_info);
  inv.use_call(call);
  uint32_t first = 0;
  if (info == nullptr) {
    inv.violation("null pointer");
  } else {
    first = read_word(info);
    if (first != call_info_record_size) {
      // Possibly shorter than 852 bytes: neither scanned nor written.
      inv.violation("record size " + std::to_string(first));
    } else {
      const auto* bytes = static_cast<const unsigned char*>(info);
      for (std::size_t i = sizeof first; i < call_info_record_size; ++i) {
        if (bytes[i] != 0) {
          inv.violation("record not zeroed");
          break;
        }
      }
      if (inv.result == 0)
        write_word(info, call_info_cause_offset, inv.live ? inv.live->cause_of(call) : inv.st.d.call_info_cause);
    }
  }
  if (inv.recording) inv.entry.args = {first};
  return inv.finish();
}

// Hands over the next queued block (or an automatic one); runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaReceiveData(DivaCallHandle call, void* buffer, uint32_t size,
                                            uint32_t* length) {
  if (dssdk_sim::detail::quiet()) return dssdk_sim::detail::quiet_receive(size, length);
  invocation inv(op::receive_data);
  auto& d = inv.st.d;
  const handle_info* info = inv.use_call(call);
  uint32_t stored = 0;
  if (inv.live) {
    if (info != nullptr && inv.result == 0) stored = inv.live->receive(call, buffer, size);
  } else if (inv.result == 0) {
    auto queue = d.receive_queues.end();
    if (info != nullptr && !d.receive_queues.empty()) queue = d.receive_queues.find(inv.st.serial_of(call));
    if (queue != d.receive_queues.end()) {
      auto& block = queue->second.front();
      const auto block_length = static_cast<uint32_t>(block.bytes.size());
      stored = block_length < size ? block_length : size;
      if (stored != 0 && buffer == nullptr) {
        inv.violation("null pointer");
        stored = 0;
      } else if (stored != 0) {
        std::memcpy(buffer, block.bytes.data(), stored);
      }
      if (block.misreported) stored = block.reported;
      if (--block.remaining == 0) queue->second.pop_front();
      if (queue->second.empty()) d.receive_queues.erase(queue);
    } else if (d.receive_auto != 0) {
      stored = d.receive_auto < size ? d.receive_auto : size;
      if (buffer == nullptr) {
        inv.violation("null pointer");
        stored = 0;
      }
      // Byte i of an automatic block is i modulo 256.
      auto* bytes = static_cast<unsigned char*>(buffer);
      for (uint32_t i = 0; i < stored; ++i) bytes[i] = static_cast<unsigned char>(i);
    }
  }
  if (length == nullptr)
    inv.violation("null pointer");
  else
    *length = stored;
  if (inv.recording) inv.entry.args = {size, stored};
  return inv.finish();
}

// Logs the bytes sent and, after the hook ran on the calling thread, checks
// they did not change before the call returned.
DSSDK_SIM_EXPORT DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length,
                                         uint32_t flags) {
  if (dssdk_sim::detail::quiet()) return dssdk_sim::detail::quiet_send();
  invocation inv(op::send_data);
  handle_info* const info = inv.use_call(call);
  if (info != nullptr && inv.live && inv.result == 0) inv.live->send(call, data, length);
  if (data == nullptr && length != 0) inv.violation("null pointer");
  const bool check = inv.recording && data != nullptr;
  if (inv.recording) {
    inv.entry.args = {length, flags};
    if (data != nullptr) inv.entry.text.assign(static_cast<const char*>(data), length);
  }
  if (inv.result == 0 && info != nullptr) dssdk_sim::detail::hold_block(inv.st, call, data, length);
  const DivaResult result = inv.finish();
  if (check && std::memcmp(data, inv.entry.text.data(), length) != 0) {
    std::lock_guard<std::mutex> lock(inv.st.mutex);
    inv.st.d.violations.push_back("DivaSendData: data of " + inv.st.name_of(call) +
                                  " changed before the call returned");
  }
  return result;
}

// Logs the call; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaClearDTMFBuffer(DivaCallHandle call) {
  invocation inv(op::clear_dtmf_buffer);
  inv.use_call(call);
  return inv.finish();
}

// Logs the digits; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits) {
  invocation inv(op::send_dtmf);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.result = inv.live->send_dtmf(call, digits);
  if (inv.recording && digits != nullptr) inv.entry.text = digits;
  return inv.finish();
}

// Logs the file name and its settings; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                                              uint32_t continuous, uint32_t format) {
  invocation inv(op::send_voice_file);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0)
    inv.result = inv.live->send_voice_file(call, file_name, continuous);
  if (inv.recording) {
    if (file_name != nullptr) inv.entry.text = file_name;
    inv.entry.args = {continuous, format};
  }
  return inv.finish();
}

// Logs the call; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaStopSendingVoiceFile(DivaCallHandle call) {
  invocation inv(op::stop_sending_voice_file);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.result = inv.live->stop_voice_file(call);
  return inv.finish();
}

// Logs the setting; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on) {
  invocation inv(op::report_dtmf);
  if (inv.use_call(call) != nullptr && inv.live && inv.result == 0) inv.result = inv.live->report_dtmf(call, on);
  if (inv.recording) inv.entry.args = {on};
  return inv.finish();
}

}  // extern "C"
