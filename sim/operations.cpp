// The 21 board operations of board/dssdk.h in scripted mode: each one takes
// its programmed result, checks its arguments against the board contract,
// has its effect, is logged, and then runs its hook with the lock released.
// In live mode the same checks run, and the effect is the live board's
// (sim/live_board.h, reached through inv.live).
//
// A breach of the contract is refused as a board refuses it: the operation
// returns 1 (or the code programmed or injected for it) and has no effect,
// and the breach is listed in violations(). A few breaches a board would
// let through are listed and still done (noted()): DivaTerminate while an
// app is registered, and on the live board a send of an odd length, a send
// or a voice file on a call not connected yet. A null call handle (what the
// module passes for an idle channel) is refused with 1 and not listed: it
// names no call, so nothing of the contract is broken.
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
constexpr DivaResult result_refused = 1;

// The call properties the board knows, each a 32-bit value.
constexpr uint32_t known_properties[] = {1, 2, 113, 114, 115};
constexpr uint32_t property_size = 4;

bool known_property(uint32_t property) {
  for (const uint32_t p : known_properties) {
    if (p == property) return true;
  }
  return false;
}

// "" when digits is a DTMF string, else what is wrong with it.
std::string dtmf_problem(const char* digits) {
  if (*digits == '\0') return "no digits";
  for (const char* c = digits; *c != '\0'; ++c) {
    if (std::strchr("0123456789*#ABCD", *c) == nullptr) return std::string("'") + *c + "' is not a DTMF digit";
  }
  return "";
}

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

  // A breach of the contract: listed, and the operation refused.
  void violation(const std::string& what) {
    noted(what);
    refused = true;
  }
  // A breach a board would let through: listed, and done all the same.
  void noted(const std::string& what) {
    st.d.violations.push_back(dssdk_sim::detail::op_name(op_) + (": " + what));
  }
  // Whether the operation is to have its effect: no breach so far, and no
  // failure programmed or injected.
  bool go() const { return result == 0 && !refused; }

  // A live board's handle made before its last DivaTerminate. (In scripted
  // mode the test is the board and hands out handles when it likes.)
  bool stale(const handle_info& info) const { return !st.scripted && info.board != st.d.board_number; }

  // Refused unless the board is started (DivaInitialize, no DivaTerminate since).
  void need_started() {
    if (!st.d.started) violation("the board is not started (no DivaInitialize)");
  }

  // The state of a call handle argument when it names an open call of the
  // running board; null otherwise, the operation refused (and listed, unless
  // the handle is null).
  handle_info* use_call(void* call) {
    if (recording) entry.handle = call;
    if (call == nullptr) {
      refused = true;
      return nullptr;
    }
    handle_info* info = st.find(call);
    if (info == nullptr)
      violation("unknown handle");
    else if (info->kind != handle_kind::call)
      violation(st.name_of(call) + " is not a call");
    else if (!info->open)
      violation(st.name_of(call) + " used after close");
    else if (stale(*info))
      violation(st.name_of(call) + " is of a stopped board");
    else
      return info;
    return nullptr;
  }

  // The state of an app handle argument when it names a registered app of
  // the running board; null otherwise, the operation refused and listed.
  handle_info* use_app(void* app) {
    handle_info* info = st.find(app);
    if (info == nullptr || info->kind != handle_kind::app || !info->open) {
      violation(st.name_of(app) + " not registered");
      return nullptr;
    }
    if (stale(*info)) {
      violation(st.name_of(app) + " is of a stopped board");
      return nullptr;
    }
    return info;
  }

  // A pointer argument the operation needs: refused when it is null.
  bool need(const void* pointer, const char* what = "null pointer") {
    if (pointer != nullptr) return true;
    violation(what);
    return false;
  }

  // Appends the entry to the log, releases the lock and runs the hook on the
  // calling thread; returns the operation's result: 1 when refused, unless
  // a failure code was programmed or injected.
  DivaResult finish() {
    if (refused && result == 0) result = result_refused;
    entry.result = result;
    if (st.d.logging) st.d.log.push_back(entry);
    lock_.unlock();
    if (hook_) (*hook_)(entry);
    return result;
  }

  state& st;
  DivaResult result = 0;
  bool refused = false;     // a breach of the contract: no effect, result 1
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

// Starts the board (the live one too); refused while it is started. Runs
// the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaInitialize(void) {
  invocation inv(op::initialize);
  ++inv.st.d.initializations;
  if (inv.st.d.started) inv.violation("the board is already started");
  if (inv.go()) inv.result = dssdk_sim::live::initialize(inv.st);
  if (inv.go()) inv.st.d.started = true;
  return inv.finish();
}

// Makes and registers a new app handle on success; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode,
                                         DivaEventCallback callback, void* context,
                                         uint32_t a, uint32_t b, uint32_t block_size) {
  invocation inv(op::register_app);
  auto& d = inv.st.d;
  void* made = nullptr;
  inv.need_started();
  if (inv.need(app)) inv.need(reinterpret_cast<const void*>(callback), "null callback");
  if (inv.go()) {
    made = inv.st.make_handle(handle_kind::app);
    inv.st.find(made)->open = true;
    ++d.registered_apps;
    ++d.registrations;
    d.callback = callback;
    d.callback_context = context;
    d.block_size = block_size;
    *app = made;
    if (inv.live) inv.live->registered(callback, context);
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
  handle_info* info = inv.use_app(app);
  bool last = false;
  if (info != nullptr && inv.go()) {
    info->open = false;
    --d.registered_apps;
    ++d.unregistrations;
    last = d.registered_apps == 0;
    if (last) {
      d.callback = nullptr;
      d.callback_context = nullptr;
    }
  }
  if (inv.recording) inv.entry.handle = app;
  const auto live = last ? inv.live : nullptr;
  const DivaResult result = inv.finish();
  if (live) live->unregistered();  // lock free: waits for an event being delivered
  return result;
}

// Stores the number of configured line devices; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetNumLineDevices(uint32_t* count) {
  invocation inv(op::get_num_line_devices);
  uint32_t stored = 0;
  inv.need_started();
  inv.need(count);
  if (inv.go()) {
    stored = static_cast<uint32_t>(inv.st.d.devices.size());
    *count = stored;
  }
  if (inv.recording) inv.entry.args = {stored};
  return inv.finish();
}

// Fills the 64-byte record of a line device; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetLineDeviceInfo(uint32_t device, void* info) {
  invocation inv(op::get_line_device_info);
  const auto& devices = inv.st.d.devices;
  uint32_t first = 0;
  inv.need_started();
  if (inv.need(info)) {
    first = read_word(info);
    // A record of the wrong size may be shorter than 64 bytes: left alone.
    if (first != line_device_record_size) inv.violation("record size " + std::to_string(first));
  }
  const bool in_range = device >= 1 && device <= devices.size();
  if (!inv.programmed && !inv.refused) inv.result = in_range ? devices[device - 1].result : 1;
  if (inv.go() && in_range) {
    write_word(info, line_device_channels_offset, devices[device - 1].channels);
    write_word(info, line_device_usable_offset, devices[device - 1].usable);
  }
  if (inv.recording) inv.entry.args = {device, first};
  return inv.finish();
}

// Checks the app is registered; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b) {
  invocation inv(op::listen);
  inv.use_app(app);
  if (inv.live && inv.go()) inv.live->listen();
  if (inv.recording) {
    inv.entry.handle = app;
    inv.entry.args = {mask, a, b};
  }
  return inv.finish();
}

// Stops the board; accepted at any time (before a start, twice), listing
// every app still registered. Runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaTerminate(void) {
  invocation inv(op::terminate);
  auto& d = inv.st.d;
  ++d.terminations;
  for (const uint64_t serial : d.apps) {
    const handle_info* info = inv.st.find_serial(serial);
    if (info != nullptr && info->open && info->board == d.board_number)
      inv.noted("app" + std::to_string(info->number) + " still registered");
  }
  if (d.started) {
    // Its handles are of a stopped board from now on.
    d.started = false;
    ++d.board_number;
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
  inv.need(call);
  void* made = nullptr;
  if (inv.go()) {
    made = inv.st.make_handle(handle_kind::call);
    *call = made;
    if (inv.live) inv.live->call_created(made, context);
  }
  if (inv.recording) {
    inv.entry.handle = made;
    inv.entry.app = app;
    inv.entry.context = context;
  }
  return inv.finish();
}

// Checks the property is one the board knows, with a 32-bit value; logs the
// property and its value. Runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property,
                                                  const void* value, uint32_t size) {
  invocation inv(op::set_call_properties);
  if (inv.use_call(call) != nullptr) {
    if (!known_property(property))
      inv.violation("unknown property " + std::to_string(property));
    else if (inv.need(value, "null value") && size != property_size)
      inv.violation("property " + std::to_string(property) + ": size " + std::to_string(size) +
                    " (a 32-bit value: 4)");
  }
  if (inv.recording) {
    uint32_t word = 0;
    if (value != nullptr) std::memcpy(&word, value, size < sizeof word ? size : sizeof word);
    inv.entry.args = {property, word, size};
  }
  return inv.finish();
}

// Logs the number dialled; an empty number is refused. Runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaDial(DivaCallHandle call, const char* number) {
  invocation inv(op::dial);
  if (inv.use_call(call) != nullptr && inv.need(number) && *number == '\0') inv.violation("empty number");
  if (inv.live && inv.go()) inv.result = inv.live->dial(call, number);
  if (inv.recording && number != nullptr) inv.entry.text = number;
  return inv.finish();
}

// Logs the context and flags; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags) {
  invocation inv(op::answer);
  inv.use_call(call);
  if (inv.live && inv.go()) inv.result = inv.live->answer(call, context);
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
    } else if (inv.stale(*info)) {
      inv.violation(st.name_of(call) + " is of a stopped board");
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
  inv.use_call(call);
  if (inv.live && inv.go()) inv.live->echo_canceller(call, on);
  if (inv.recording) inv.entry.args = {on};
  return inv.finish();
}

// Checks the 852-byte record is sized and zeroed, then writes the cause word;
// runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaGetCallInfo(DivaCallHandle call, void* info) {
  invocation inv(op::get_call_info);
  inv.use_call(call);
  uint32_t first = 0;
  if (inv.need(info)) {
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
    }
  }
  if (inv.go())
    write_word(info, call_info_cause_offset, inv.live ? inv.live->cause_of(call) : inv.st.d.call_info_cause);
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
  if (info != nullptr && inv.need(buffer) && inv.need(length) && inv.live) {
    // The live line's blocks are whole: a smaller buffer would cut one.
    const uint32_t block = inv.live->config().audio.block_bytes;
    if (size < block)
      inv.violation("a buffer of " + std::to_string(size) + " bytes is smaller than the block (" +
                    std::to_string(block) + ")");
  }
  uint32_t stored = 0;
  if (inv.live) {
    if (inv.go()) stored = inv.live->receive(call, buffer, size);
  } else if (inv.go()) {
    auto queue = d.receive_queues.end();
    if (!d.receive_queues.empty()) queue = d.receive_queues.find(inv.st.serial_of(call));
    if (queue != d.receive_queues.end()) {
      auto& block = queue->second.front();
      const auto block_length = static_cast<uint32_t>(block.bytes.size());
      stored = block_length < size ? block_length : size;
      if (stored != 0) std::memcpy(buffer, block.bytes.data(), stored);
      if (block.misreported) stored = block.reported;
      if (--block.remaining == 0) queue->second.pop_front();
      if (queue->second.empty()) d.receive_queues.erase(queue);
    } else if (d.receive_auto != 0) {
      stored = d.receive_auto < size ? d.receive_auto : size;
      // Byte i of an automatic block is i modulo 256.
      auto* bytes = static_cast<unsigned char*>(buffer);
      for (uint32_t i = 0; i < stored; ++i) bytes[i] = static_cast<unsigned char>(i);
    }
  }
  if (length != nullptr) *length = stored;  // 0 when refused or failed
  if (inv.recording) inv.entry.args = {size, stored};
  return inv.finish();
}

// Logs the bytes sent and, after the hook ran on the calling thread, checks
// they did not change before the call returned. More than the registered
// block is refused; on the live board an odd length, or a call not yet
// connected, is listed and sent all the same.
DSSDK_SIM_EXPORT DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length,
                                         uint32_t flags) {
  if (dssdk_sim::detail::quiet()) return dssdk_sim::detail::quiet_send();
  invocation inv(op::send_data);
  handle_info* const info = inv.use_call(call);
  if (info != nullptr && (length == 0 || inv.need(data))) {
    const uint32_t registered = inv.st.d.block_size;
    if (registered != 0 && length > registered)
      inv.violation(std::to_string(length) + " bytes, more than the registered block (" +
                    std::to_string(registered) + ")");
    if (inv.live && inv.go()) {
      if (length % 2 != 0) inv.noted(inv.st.name_of(call) + ": an odd length " + std::to_string(length) +
                                     " (16-bit samples)");
      if (!inv.live->connected(call)) inv.noted(inv.st.name_of(call) + " is not connected");
    }
  }
  if (inv.live && inv.go()) inv.live->send(call, data, length);
  const bool check = inv.recording && data != nullptr;
  if (inv.recording) {
    inv.entry.args = {length, flags};
    if (data != nullptr) inv.entry.text.assign(static_cast<const char*>(data), length);
  }
  if (inv.go()) dssdk_sim::detail::hold_block(inv.st, call, data, length);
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

// Logs the digits; anything but DTMF digits is refused. Runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits) {
  invocation inv(op::send_dtmf);
  if (inv.use_call(call) != nullptr && inv.need(digits)) {
    const std::string problem = dtmf_problem(digits);
    if (!problem.empty()) inv.violation(problem);
  }
  if (inv.live && inv.go()) inv.result = inv.live->send_dtmf(call, digits);
  if (inv.recording && digits != nullptr) inv.entry.text = digits;
  return inv.finish();
}

// Logs the file name and its settings; on the live board a call not yet
// connected is listed (the file plays once it is). Runs the hook on the
// calling thread.
DSSDK_SIM_EXPORT DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                                              uint32_t continuous, uint32_t format) {
  invocation inv(op::send_voice_file);
  if (inv.use_call(call) != nullptr && inv.need(file_name) && inv.live && inv.go() && !inv.live->connected(call))
    inv.noted(inv.st.name_of(call) + " is not connected");
  if (inv.live && inv.go()) inv.result = inv.live->send_voice_file(call, file_name, continuous);
  if (inv.recording) {
    if (file_name != nullptr) inv.entry.text = file_name;
    inv.entry.args = {continuous, format};
  }
  return inv.finish();
}

// Logs the call; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaStopSendingVoiceFile(DivaCallHandle call) {
  invocation inv(op::stop_sending_voice_file);
  inv.use_call(call);
  if (inv.live && inv.go()) inv.result = inv.live->stop_voice_file(call);
  return inv.finish();
}

// Logs the setting; runs the hook on the calling thread.
DSSDK_SIM_EXPORT DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on) {
  invocation inv(op::report_dtmf);
  inv.use_call(call);
  if (inv.live && inv.go()) inv.result = inv.live->report_dtmf(call, on);
  if (inv.recording) inv.entry.args = {on};
  return inv.finish();
}

}  // extern "C"
