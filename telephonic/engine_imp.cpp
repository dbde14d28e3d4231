// The engine: start-up of the board and the channel table, and shut-down.
#include "telephonic/engine_imp.h"

#include <cstring>
#include <memory>

#include <boost/thread/lock_guard.hpp>

#include "board/constants.h"
#include "board/trace.h"
#include "board/traced_calls.h"
#include "telephonic/board_input.h"
#include "board/version.h"
#include "telephonic/call_context.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/dispatcher.h"

namespace virelo {
namespace telephonic {

namespace {

uint32_t read_word(const unsigned char* record, std::size_t offset) {
  uint32_t word;
  std::memcpy(&word, record + offset, sizeof word);
  return word;
}

}  // namespace

engine_imp::engine_imp() = default;

engine_imp::~engine_imp() {
  terminate();
  // A terminate of another thread may have stopped the engine, and a
  // listener of that time may still be calling it.
  dispatch_gate::wait_for_other_threads();
}

// Application thread, or the event thread from inside a listener.
int32_t engine_imp::initialize() {
  const bool listener = dispatch_gate::inside_event();
  for (;;) {
    detached leftover;
    int32_t result = -1;  // -1: the board's stop before is still to come
    {
      const boost::lock_guard<boost::mutex> lock(lifecycle);
      if (started_.load(std::memory_order_relaxed)) return 0;
      // A start that failed (out of memory) left its session: let go of it
      // first, as terminate would, so that the retry starts afresh and never
      // registers twice.
      leftover = detach();
      if (leftover.session == nullptr && board_session::stopped()) result = start(leftover);
    }
    finish(std::move(leftover));
    if (result >= 0) return result;
    // The board's stop may wait for this listener's own event.
    if (listener && !board_session::stopped()) return 1;
    board_session::wait_until_stopped();
  }
}

// With lifecycle held and the board stopped. The order is fixed: the
// callback is registered before the table is filled, events are let through
// once the table is complete, and DivaListen comes last. On failure, what
// was started is left in failed for the caller to let go of outside the
// lock; std::bad_alloc leaves it in the engine.
int32_t engine_imp::start(detached& failed) {
  board::trace::start_from_environment();
  session_ = board_session::begin();
  if (DivaInitialize() != 0) {
    failed = detach();
    return 1;
  }

  DivaAppHandle app = nullptr;
  if (DivaRegister(&app, board::register_mode, &vx_diva_on_board_event, this, 0, 0,
                   board::block_size) != 0) {
    failed = detach();
    return 1;
  }
  session_->registered(app);
  registered_.store(true, std::memory_order_release);

  uint32_t device_count = 0;
  if (DivaGetNumLineDevices(&device_count) != 0) {
    failed = detach();
    return 1;
  }
  info.line_device_count = device_count;

  // Owned here until published; without memory for it the channels made so
  // far go again, and std::bad_alloc propagates.
  std::unique_ptr<channel_table> table(new channel_table(session_));
  // One record for every device, not cleared in between.
  alignas(uint32_t) unsigned char record[board::line_device_record_size] = {};
  const uint32_t record_size = board::line_device_record_size;
  std::memcpy(record, &record_size, sizeof record_size);
  for (uint32_t device = 1; device <= device_count && device != 0; ++device) {
    if (DivaGetLineDeviceInfo(device, record) != 0) continue;
    if (read_word(record, board::line_device_usable_offset) == 0) continue;
    const uint32_t device_channels = read_word(record, board::line_device_channels_offset);
    if (!board_input::usable_channel_count(device, device_channels)) continue;
    // Every channel's index must fit the contexts of its calls.
    const uint32_t room = call_context::max_channels - table->size();
    table->add_channels(device_channels < room ? device_channels : room);
  }
  info.channel_count = table->size();
  channel_table* const published = table.release();
  table_.store(published, std::memory_order_release);
  dispatch_gate::open(published);

  if (DivaListen(app, board::listen_mask, 0, 0) != 0) {
    failed = detach();
    return 1;
  }

  static const char name[] = "diva";
  std::memcpy(info.name, name, sizeof name);
  info.kind = 1;
  started_.store(true, std::memory_order_release);
  return 0;
}

// Application thread, or the event thread when a listener calls it.
void engine_imp::terminate() {
  detached parts;
  {
    const boost::lock_guard<boost::mutex> lock(lifecycle);
    parts = detach();
    // Nothing of this engine to stop: the board is told all the same,
    // unless the stop of a session is still to come (it tells the board
    // then, after the calls and the registration it waits for).
    if (parts.session == nullptr && board_session::stopped()) (void)DivaTerminate();
  }
  finish(std::move(parts));
}

// With lifecycle held: the engine is stopped from here, the gate shut.
engine_imp::detached engine_imp::detach() noexcept {
  started_.store(false, std::memory_order_release);
  registered_.store(false, std::memory_order_release);
  detached parts;
  parts.table = table_.exchange(nullptr, std::memory_order_acq_rel);
  if (parts.table != nullptr) dispatch_gate::close(parts.table);
  parts.session = std::move(session_);
  return parts;
}

// No lock held; touches nothing of the engine, which may be gone by the time
// this returns (an erase on another thread). The board's stop runs here if
// nothing else still has a share of the session.
void engine_imp::finish(detached parts) noexcept {
  if (parts.table != nullptr) {
    // No event of another thread is still reading the table after this.
    dispatch_gate::wait_for_other_threads();
    channel_table::release(parts.table);
  }
  parts.session.reset();
}

const engine_info* engine_imp::get_info() {
  return registered_.load(std::memory_order_acquire) ? &info : nullptr;
}

channel* engine_imp::get_channel(uint32_t index) {
  const channel_table* table = table_.load(std::memory_order_acquire);
  return table != nullptr ? table->at(index) : nullptr;
}

const char* engine_imp::get_version() { return board::module_version(); }

}  // namespace telephonic
}  // namespace virelo
