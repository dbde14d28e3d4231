// Internal state of the simulated board SDK, shared by the board operations
// and the control interface. Everything in `data` is guarded by `mutex`.
#ifndef VX_DIVA_SIM_STATE_H
#define VX_DIVA_SIM_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/dssdk_sim.h"
#include "sim/live_stats.h"

namespace dssdk_sim {
namespace live {
class board;
}
namespace detail {

// The 21 board operations, in the order of board/dssdk.h.
enum class op : uint8_t {
  initialize,
  register_app,
  unregister_app,
  get_num_line_devices,
  get_line_device_info,
  listen,
  terminate,
  create_call,
  set_call_properties,
  dial,
  answer,
  close_call,
  enable_echo_canceller,
  get_call_info,
  receive_data,
  send_data,
  clear_dtmf_buffer,
  send_dtmf,
  send_voice_file,
  stop_sending_voice_file,
  report_dtmf,
};
constexpr std::size_t op_count = 21;

const char* op_name(op o);
// The operation called `name`; false when there is none.
bool op_by_name(const std::string& name, op& out);
// Like op_by_name, but throws std::invalid_argument naming `caller`.
op op_by_name_or_throw(const std::string& name, const char* caller);

enum class handle_kind : uint8_t { app, call };

// What the simulator knows about one handle it made.
struct handle_info {
  handle_kind kind;
  bool open;             // app: registered; call: not closed yet
  uint32_t number;       // the N of appN / callN
  uint32_t close_count;  // calls only: DivaCloseCall calls given this handle
  uint32_t board;        // the board it was made on (data::board_number then)
};

// Blocks queued for DivaReceiveData: `remaining` copies of `bytes`.
struct pending_block {
  std::vector<uint8_t> bytes;
  uint32_t remaining;
  bool misreported = false;  // DivaReceiveData stores `reported`, not the bytes' count
  uint32_t reported = 0;
};

// A block given to DivaSendData and not yet confirmed, with the bytes it
// held then (see in_flight.h).
struct held_block {
  const uint8_t* data;
  std::vector<uint8_t> copy;
  uint32_t number;  // 1 for the first block held since reset, and so on
};

using hook_ptr = std::shared_ptr<const std::function<void(const board_call&)>>;

// Everything reset() forgets.
struct data {
  bool logging = true;
  std::vector<board_call> log;
  std::array<std::deque<DivaResult>, op_count> results;
  std::array<hook_ptr, op_count> hooks;
  std::vector<line_device> devices;
  uint32_t call_info_cause = 0;
  uint32_t receive_auto = 0;

  // Handle table: handles[serial - epoch_first] describes the handle of
  // that serial number. In live mode the table is a window of the latest
  // handles (a live board runs for millions of calls): older entries leave
  // it as new handles come, those still open and every app handle going to
  // `kept`; an old closed call handle is then forgotten, and using it again
  // counts as a violation on an unknown handle.
  uint64_t epoch_first = 0;
  std::deque<handle_info> handles;
  std::unordered_map<uint64_t, handle_info> kept;  // by serial, all below epoch_first
  std::vector<uint64_t> apps;  // serials of every app handle, in order
  uint32_t apps_made = 0;
  uint32_t calls_made = 0;

  std::size_t open_calls = 0;
  std::size_t registered_apps = 0;
  std::size_t registrations = 0;
  std::size_t unregistrations = 0;
  std::size_t initializations = 0;
  std::size_t terminations = 0;

  // The board's own order: started by a DivaInitialize that succeeded,
  // stopped by DivaTerminate. Every stop starts a new board number, and a
  // handle made on an earlier board belongs to a stopped board.
  bool started = false;
  uint32_t board_number = 0;
  uint32_t block_size = 0;  // of the latest DivaRegister: the largest DivaSendData

  DivaEventCallback callback = nullptr;  // of the latest registration
  void* callback_context = nullptr;

  std::unordered_map<uint64_t, std::deque<pending_block>> receive_queues;  // by serial
  std::vector<std::string> violations;

  bool hold_sent = false;
  uint32_t blocks_held = 0;
  std::unordered_map<void*, std::deque<held_block>> in_flight;  // by call handle
};

struct state {
  std::mutex mutex;
  // Never reset, so a handle value is never given out twice in a process
  // and handles from before a reset() are unknown afterwards.
  uint64_t next_serial = 0;
  data d;
  // The mode (sim/live_mode.h), kept across reset(): scripted once the
  // control interface programmed anything; otherwise the live board that
  // DivaInitialize started (running until DivaTerminate; the last one is
  // kept for its report).
  bool scripted = false;
  bool live_running = false;
  std::shared_ptr<live::board> live_board;
  std::size_t live_first_violation = 0;  // the live board reports those from here on
  live::board_contract live_final_contract;  // the stopped live board's, at its DivaTerminate

  // The helpers below require `mutex` to be held.
  void* make_handle(handle_kind kind);
  handle_info* find(void* handle);
  handle_info* find_serial(uint64_t serial);
  uint64_t serial_of(void* handle) const;  // only for handles find() knows
  std::string name_of(void* handle);
};

// The one simulator instance; never destroyed, so board operations made from
// static destructors at exit still find it.
state& the_state();

}  // namespace detail
}  // namespace dssdk_sim

#endif
