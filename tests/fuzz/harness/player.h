// The player of one input: the model of what the application holds (the
// engine, the channel table, the listeners) and the operations it performs.
//
// Concurrency contract: the main thread plays the records; at most one
// helper thread at a time runs an operation for it; listeners run on
// whichever thread delivers the event. `mutex` guards every field marked so
// and is never held while the module or the board is called. attach_mutex
// serialises set_listener on one channel with the harness's record of which
// listener is attached; an application thread holds it across set_listener
// (which may wait for an event), a listener only tries it, so no notification
// ever waits for it.
#ifndef VX_DIVA_TESTS_FUZZ_HARNESS_PLAYER_H
#define VX_DIVA_TESTS_FUZZ_HARNESS_PLAYER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/fuzz_listener.h"
#include "harness/record.h"
#include "harness/session.h"
#include "sim/dssdk_sim.h"
#include "telephonic/channel_imp.h"
#include "telephonic/engine.h"

namespace vx_fuzz {

using virelo::telephonic::channel;
using virelo::telephonic::channel_imp;
using virelo::telephonic::engine;

// Channels of the board: two on the first device, an unusable one, one more.
constexpr std::size_t max_channels = 3;

// Who performs an operation: the main thread as application, the helper
// thread, or a listener from inside a notification.
enum class actor { main, helper, listener };

class player {
 public:
  explicit player(const options& how);
  ~player();
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  outcome play(const std::vector<record>& records);

  // From listeners (any event thread).
  void react(uint32_t own_index, const program_entry& entry);
  void fault(const std::string& what);
  bool throwing() const { return how_.throws; }
  void note_throw() { threw_.store(true); }

 private:
  // --- one step and its checks (main thread) ---------------------------
  void step(const record& r);
  void join_helpers();
  void check_step();
  void check_after_erase(const char* when);
  void final_erase();

  // --- operations (operations.cpp) ---------------------------------------
  void perform(const record& r, actor who);
  void application(const record& r, actor who);
  void board(const record& r);
  void programme(const record& r);
  void lifecycle(kind what, actor who);
  void channel_operation(const record& r, actor who);
  void attach(uint32_t index, channel* c, fuzz_listener* next, actor who);

  // --- the board's side ---------------------------------------------------
  void on_board_call(const dssdk_sim::board_call& call);
  void run_helper(const record& r);
  void* event_object(uint8_t b);
  void* call_of(void* context);
  void offer_held(uint8_t b);

  // --- what the application may do now (under mutex) ---------------------
  // A channel operation: refused while a lifecycle operation runs.
  bool begin_channel_op();
  void end_channel_op();
  // initialize, terminate, erase: refused while anything else runs, except
  // that an erase may meet another erase, and a helper's may meet the main
  // thread's channel operation waiting inside a board call.
  bool begin_lifecycle(kind what, actor who);
  void end_lifecycle(bool is_erase);

  fuzz_listener* new_listener(uint32_t index);
  uint32_t fresh_pattern() { return pattern_.fetch_add(1); }

  const options how_;
  const std::thread::id main_thread_;
  std::atomic<bool> threw_{false};
  std::atomic<bool> left_waiting_{false};
  std::atomic<uint32_t> pattern_{1};

  std::mutex mutex;
  std::vector<std::string> faults_;                 // mutex
  engine* engine_ = nullptr;                        // mutex; the engine the application holds
  std::vector<channel*> table_;                     // mutex; the channels of the running engine
  std::vector<void*> stale_;                        // mutex; channels of earlier tables
  std::map<void*, void*> calls_;                    // mutex; context -> its call
  std::vector<void*> contexts_;                     // mutex; every call context, oldest first
  void* app_ = nullptr;                             // mutex; the latest registration handle
  std::array<fuzz_listener*, max_channels> attached_{};  // attach_mutex of that channel
  std::vector<std::unique_ptr<fuzz_listener>> listeners_;  // mutex; all, alive to the end
  int channel_ops_ = 0;                             // mutex
  int lifecycle_ops_ = 0;                           // mutex
  int erases_ = 0;                                  // mutex
  std::vector<std::thread> helpers_;                // mutex
  std::array<std::mutex, max_channels> attach_mutex;

  // The interleaving armed for the current step: set and consumed on the
  // main thread only.
  struct interleaving {
    bool armed = false;
    std::string op;
    uint32_t occurrence = 0;
    record helper{};
  } next_;
  // Set while the main thread waits inside a board operation for its helper,
  // and while it runs vx_telephonic_engine_erase.
  std::atomic<bool> main_waiting_{false};
  std::atomic<bool> main_erasing_{false};
  std::atomic<bool> main_in_channel_op_{false};  // the main thread runs a channel operation
  std::size_t violations_seen_ = 0;  // main thread
  bool main_is_board_ = false;       // main thread: its step is a board event
  std::atomic<bool> erased_this_step_{false};
};

}  // namespace vx_fuzz

#endif
