// engine_imp: the module's engine. Starts the board, builds the channel table
// from the line devices, hands channels out by index and shuts it all down.
//
// Lifetimes, one guard per level:
// - the engine's event scope (dispatch_gate.h): events reach the channel
//   table only while the gate is open for it, and terminate waits for the
//   events of other threads before it lets go of the table;
// - the channel's count of users (channel_users.h): the table, each event
//   in progress and each operation in progress on it; the last lets the
//   channel go;
// - the call's share (call.h).
// Channels and calls hold shares of the board session (board_session.h),
// whose last share stops the board: every DivaCloseCall, then
// DivaUnregister, then DivaTerminate, on whichever thread lets go last.
// That is the engine's one deferred action: a terminate while an
// application thread or an event still uses a channel or a call hands the
// board's stop over to it.
//
// Threads: initialize and terminate may run on any application thread, and
// on the board's event thread from inside a listener. Their lock
// (lifecycle) is held only while they change the engine's state and while
// the start calls the board, never while they wait for another thread, so a
// listener never waits on a terminate that waits for the listener. A start
// waits for the board's stop of the session before (also an erased
// engine's); a listener's initialize returns 1 instead, since that stop may
// wait for its own event.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_IMP_H
#define VX_DIVA_TELEPHONIC_ENGINE_IMP_H

#include <atomic>
#include <cstdint>

#include <boost/thread/mutex.hpp>

#include "telephonic/board_session.h"
#include "telephonic/channel_table.h"
#include "telephonic/engine.h"

namespace virelo {
namespace telephonic {

class engine_imp final : public engine {
 public:
  engine_imp();
  // Runs terminate, then waits for the events of other threads (a listener
  // may still be calling this engine). Not virtual through engine on
  // Windows (engine.h): vx_telephonic_engine_erase deletes the engine_imp
  // itself.
  ~engine_imp();

  engine_imp(const engine_imp&) = delete;
  engine_imp& operator=(const engine_imp&) = delete;

  int32_t initialize() override;
  void terminate() override;
  const engine_info* get_info() override;
  channel* get_channel(uint32_t index) override;
  // Any thread: the module's version (board/version.h).
  const char* get_version() override;

  // Any thread, for tests and diagnostics: the registration handle while the
  // table is published, else null.
  DivaAppHandle application() const noexcept {
    const channel_table* table = table_.load(std::memory_order_acquire);
    return table != nullptr ? table->session()->application() : nullptr;
  }

  // Any thread, for tests and diagnostics: the engine is stopped and the
  // board's stop is still to come (somebody still uses a channel or call).
  bool terminating() const noexcept {
    return !started_.load(std::memory_order_acquire) && !board_session::stopped();
  }

 private:
  // What terminate takes out of the engine, under the lock, to let go of
  // outside it.
  struct detached {
    channel_table* table = nullptr;  // the gate was open for it
    session_ptr session;
  };

  int32_t start(detached& failed);
  detached detach() noexcept;
  static void finish(detached parts) noexcept;

  boost::mutex lifecycle;
  // Under lifecycle, read by any thread.
  std::atomic<bool> started_{false};
  std::atomic<bool> registered_{false};  // get_info answers
  std::atomic<channel_table*> table_{nullptr};
  // Under lifecycle.
  session_ptr session_;
  engine_info info{};
};

}  // namespace telephonic
}  // namespace virelo

#endif
