// The live board: an event thread driven by a clock, a far end for every
// call, audio paced one block per period each way, its statistics, and the
// faults its scenario asks for (live_board_faults.cpp, live_faults.h).
//
// Concurrency contract:
// - `mutex_` guards everything below it: the clock, the agenda, the call
//   table, the statistics, the callback and the flags. Board operations take
//   it while the simulator's state mutex (state.h) is already held; the event
//   thread takes it alone. The one lock order is therefore state mutex, then
//   board mutex; the event thread never takes the state mutex while it holds
//   the board's (it makes offered calls' handles with the board's mutex
//   released).
// - The event thread never holds `mutex_` while it calls the module's event
//   callback: it copies the callback, marks `in_callback_`, unlocks, calls,
//   and locks again, then finds its call anew by id (the call may have been
//   closed meanwhile). `unregistered` waits on `wake_` until no callback is
//   running, except on the event thread itself (a listener that terminates
//   the engine), which must not wait for its own event.
// - Scenario data (`config_`, the far ends' samples) is fixed at
//   construction and read without the lock.
#ifndef VX_DIVA_SIM_LIVE_BOARD_H
#define VX_DIVA_SIM_LIVE_BOARD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "board/dssdk.h"
#include "sim/dssdk_live.h"
#include "sim/live_call.h"
#include "sim/live_clock.h"
#include "sim/live_faults.h"
#include "sim/live_outputs.h"
#include "sim/live_scenario.h"
#include "sim/live_stats.h"
#include "sim/live_stepped.h"

namespace dssdk_sim {
namespace live {

// The simulator's handle table, as the event thread reaches it: each
// function takes the state mutex itself (so never under the board's).
struct handle_table {
  void* (*make)();             // a new open call handle
  void (*withdraw)(void* call);  // closes a handle the module never saw
};

class board {
 public:
  // A board running config with its event thread started; loads the far
  // ends' WAV files first and throws std::runtime_error when it cannot. Its
  // record folder and report file are checked first (live_outputs.h): one
  // that cannot be used is said on standard error, left out and counted in
  // the report. The event thread holds a share of the board until it ends.
  static std::shared_ptr<board> start(scenario config, handle_table handles);
  board(scenario config, handle_table handles);  // for start() only
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  const scenario& config() const { return config_; }

  // --- called by the board operations, state mutex held -------------------
  // The fault plan's verdict on this call of an operation: true, with the
  // code in result, when it is to fail without any effect.
  bool operation_fails(const char* operation, DivaResult& result);
  void registered(DivaEventCallback callback, void* context);
  void listen();
  void call_created(void* handle, void* context);
  DivaResult dial(void* handle, const char* number);
  DivaResult answer(void* handle, void* context);
  void call_closed(void* handle);
  void echo_canceller(void* handle, uint32_t on);
  uint32_t cause_of(void* handle);
  // Whether the call is connected (its audio flows) now.
  bool connected(void* handle);
  // Bytes stored into buffer: the oldest block the far end said, or 0.
  uint32_t receive(void* handle, void* buffer, uint32_t size);
  void send(void* handle, const void* data, uint32_t length);
  DivaResult send_dtmf(void* handle, const char* digits);
  DivaResult send_voice_file(void* handle, const char* file_name, uint32_t continuous);
  DivaResult stop_voice_file(void* handle);
  DivaResult report_dtmf(void* handle, uint32_t on);

  // --- called with the state mutex free -----------------------------------
  // No event from now on; returns once none is being delivered (at once on
  // the event thread).
  void unregistered();
  // Ends the event thread, then takes the final contract (contract(), with
  // the event thread done: its last offered calls withdrawn), writes the
  // recordings not yet written (also of calls still open) and the report
  // file.
  void stop(const std::function<board_contract()>& contract);
  // The statistics as JSON text (sim/dssdk_live.h describes it).
  std::string report(const board_contract& contract);
  // The running status (sim/dssdk_live.h): counts and time only, copied
  // under mutex_ in one step whose cost does not grow with the run (the
  // calls still open are counted, no closed call is looked at). Fills all
  // but the contract's fields. Any thread, state mutex free or held.
  void status(struct dssdk_live_status& out);

  // --- the stepped clock (live_stepped.cpp, sim/dssdk_stepped.h) ----------
  // A test's thread, state mutex free; 1 (or 0 for a serial) refused.
  int step_to(micros until);
  micros step_now();
  micros step_next();
  uint64_t step_offer(const std::string& caller, const std::string& far_end_json, std::string& error);
  uint64_t step_offer_call(uint64_t serial);
  int step_dial_rule(const std::string& prefix, const std::string& far_end_json, std::string& error);
  int step_act(uint64_t call, const std::string& action_json, std::string& error);
  int step_speak(uint64_t call, const int16_t* samples, std::size_t count);
  std::string step_calls();
  std::size_t step_audio(uint64_t call, bool heard, int16_t* out, std::size_t max);
  int step_watch(int64_t bound_us);
  std::string step_slow_notifications();

 private:
  void run();  // the event thread
  void run_task(const task& t, std::unique_lock<std::mutex>& lock);
  void offer(const task& t, std::unique_lock<std::mutex>& lock);
  void connect(live_call& call);
  void tick(live_call& call, micros at, std::unique_lock<std::mutex>& lock);
  micros catch_up(live_call& call, micros at, std::unique_lock<std::mutex>& lock);
  // Delivers one event with mutex_ released; false when nobody is registered.
  // An event of call (an id; 0 for none) goes through the fault plan first:
  // it may be dropped, doubled, held back behind the next event or delayed.
  bool deliver(std::unique_lock<std::mutex>& lock, int32_t event, void* object, uint32_t parameter,
               uint64_t call = 0);
  bool deliver_now(std::unique_lock<std::mutex>& lock, int32_t event, void* object, uint32_t parameter);
  // An event the fault plan holds back, delivered by a late_event task.
  struct held_event {
    int32_t event;
    void* object;
    uint32_t parameter;
    uint64_t call;  // delivered only while this call is open; 0: in any case
  };
  void hold(const held_event& e, micros at);
  void deliver_held(std::unique_lock<std::mutex>& lock, uint64_t number);
  void release_reordered(std::unique_lock<std::mutex>& lock);
  void after_close(const live_call& call);
  live_call* find(void* handle);
  live_call* find_id(uint64_t id);
  live_call& add_call(void* handle);
  void end_call(live_call& call, const char* how, uint32_t cause);
  // Event thread (far end hung up) or a board operation's thread
  // (DivaCloseCall), or stop(); mutex_ held, calls nothing outside the
  // board: a connected call's audio is final, and its recording goes to the
  // event thread to be written (copied while the call is still open, as its
  // close still checks the echo; moved out otherwise). Once per call.
  void keep_recording(live_call& call, bool copy);
  // Event thread (or stop(), once the event thread is done), mutex_ held
  // and released while it writes; calls only live_outputs.h: writes the
  // recordings waiting in to_write_, and counts and says what failed.
  void write_recordings(std::unique_lock<std::mutex>& lock);
  samples_ptr load_samples(const std::string& path);  // cached; throws std::runtime_error

  // The stepped clock's side of the event thread and the operations
  // (live_stepped.cpp); mutex_ held.
  // Event thread: true when the next agenda entry is due in the current
  // step; otherwise makes a waiting offer, or ends the step and waits.
  bool step_due(std::unique_lock<std::mutex>& lock);
  void step_make_offer(const stepped_offer& o, std::unique_lock<std::mutex>& lock);
  // DivaDial: true when a far end of the test's takes the number.
  bool dial_scripted(live_call& call, micros now);
  // DivaCloseCall: keeps the call's record and audio for the test.
  void stepped_closed(const live_call& call);
  // Event thread, each period: a period with nothing to hear is silence.
  void stepped_heard(live_call& call, std::size_t heard_before);
  // Event thread: a notification returned after `took` of real time.
  void stepped_notified(int32_t event, void* object, std::chrono::steady_clock::duration took);
  const far_end* stepped_far_end(const std::string& far_end_json, std::string& name, bool& rings_for_ever,
                                 samples_ptr& speech);

  const scenario config_;
  const handle_table handles_;
  std::map<std::string, samples_ptr> wav_cache_;  // also guarded by mutex_ after construction

  std::mutex mutex_;
  std::condition_variable wake_;
  sim_clock clock_;
  agenda agenda_;
  std::unordered_map<void*, live_call> calls_;
  std::unordered_map<uint64_t, void*> handle_of_;  // call id -> handle, open calls only
  uint64_t next_call_id_ = 1;
  std::vector<uint32_t> offers_made_;  // per offer series
  uint32_t offers_left_ = 0;
  statistics stats_;
  fault_injector faults_;
  std::map<uint64_t, held_event> pending_;  // held back, by number
  uint64_t next_pending_ = 1;
  std::vector<uint64_t> reordered_;  // numbers in pending_ due after the next event
  std::deque<call_summary> finished_;  // the latest config_.report_calls closed calls
  uint64_t calls_closed_ = 0;
  std::vector<recording> to_write_;  // ended calls' audio, for the event thread to write
  uint64_t recordings_failed_ = 0;   // WAV files that could not be written

  DivaEventCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
  bool in_callback_ = false;
  bool said_behind_ = false;  // the board said once that it fell behind real time
  bool listening_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point hold_until_;  // virtual time: not before
  std::thread thread_;
  std::thread::id event_thread_;
  stepper stepped_;  // the stepped clock's state (clock_.is_stepped() only)
};

}  // namespace live
}  // namespace dssdk_sim

#endif
