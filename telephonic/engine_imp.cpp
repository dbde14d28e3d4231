// The engine: start-up of the board and the channel table, and shut-down.
#include "telephonic/engine_imp.h"

#include <cstring>
#include <functional>

#include "board/constants.h"
#include "board/trace.h"
#include "board/traced_calls.h"
#include "telephonic/board_input.h"
#include "telephonic/call_context.h"
#include "telephonic/dispatch_gate.h"
#include "telephonic/dispatcher.h"
#include "telephonic/spin_wait.h"

#include <boost/thread/locks.hpp>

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

engine_imp::~engine_imp() { terminate(); }

int32_t engine_imp::fail() {
  stop();
  return 1;
}

// Application thread, or the event thread from inside a listener.
int32_t engine_imp::initialize() {
  boost::unique_lock<boost::mutex> lock(lifecycle, boost::defer_lock);
  if (dispatch_gate::inside_event()) {
    // A terminate under way may wait for this very event while it holds the
    // lock: give up then instead of waiting for it.
    spin_wait([&] {
      return lock.try_lock() || terminates.load(std::memory_order_seq_cst) != 0;
    });
    if (!lock.owns_lock()) return 1;
  } else {
    // A DivaTerminate still due at the end of an event on the board's
    // thread (a listener's terminate) would undo a start made now. Waited
    // for without the lock, which that event may still want (a second
    // terminate from the same listener).
    for (;;) {
      dispatch_gate::wait_for_board_terminate();
      lock.lock();
      if (!dispatch_gate::board_terminate_due()) break;
      lock.unlock();
    }
  }
  // Seq_cst: pairs with terminate's count, taken before it locks. A
  // terminate counted but still waiting for the lock wins: starting now
  // would be undone at once, or run beside it.
  if (terminates.load(std::memory_order_seq_cst) != 0) return 1;
  return start();
}

// With lifecycle held. The order is fixed: the callback is registered before
// the table is filled, events are let through once the table is complete,
// and DivaListen comes last.
int32_t engine_imp::start() {
  if (initialized.load(std::memory_order_acquire)) return 0;
  // A start that threw (out of memory) left the board started, perhaps
  // registered with part of a table: released first, as terminate does, so
  // that this start begins afresh and never registers twice.
  if (board_started) stop();
  // A terminate from inside a listener has stopped this engine and still
  // waits to stop the board when the event ends; starting again now would be
  // undone by that.
  if (dispatch_gate::board_terminate_pending()) return 1;
  board::trace::start_from_environment();

  board_started = true;
  if (DivaInitialize() != 0) return fail();

  DivaAppHandle app = nullptr;
  if (DivaRegister(&app, board::register_mode, &vx_diva_on_board_event, this, 0, 0,
                   board::block_size) != 0) {
    return fail();
  }
  app_handle = board::shared_handle(app, &DivaUnregister);

  uint32_t device_count = 0;
  if (DivaGetNumLineDevices(&device_count) != 0) return fail();
  info.line_device_count = device_count;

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
    for (uint32_t n = 0; n < device_channels && channels.size() < call_context::max_channels; ++n) {
      const uint32_t index = static_cast<uint32_t>(channels.size());
      channels.push_back(boost::shared_ptr<channel_imp>(new channel_imp(app_handle, index)));
    }
  }
  info.channel_count = static_cast<uint32_t>(channels.size());
  dispatch_gate::open(this);

  if (DivaListen(app_handle.get(), board::listen_mask, 0, 0) != 0) return fail();

  static const char name[] = "diva";
  std::memcpy(info.name, name, sizeof name);
  info.kind = 1;
  initialized.store(true, std::memory_order_release);
  return 0;
}

// Application thread, or the event thread when a listener calls it.
void engine_imp::terminate() {
  // Counted before the lock, so that a listener's initialize or terminate
  // waiting for the lock sees it and gives up (seq_cst: pairs with their
  // loads).
  terminates.fetch_add(1, std::memory_order_seq_cst);
  boost::unique_lock<boost::mutex> lock(lifecycle, boost::defer_lock);
  if (dispatch_gate::inside_event()) {
    // Another terminate holding the lock waits for this very event, and
    // does the work: return at once then.
    spin_wait([&] {
      return lock.try_lock() || terminates.load(std::memory_order_seq_cst) > 1;
    });
  } else {
    lock.lock();
  }
  if (lock.owns_lock()) stop();
  terminates.fetch_sub(1, std::memory_order_seq_cst);
}

// With lifecycle held.
void engine_imp::stop() {
  initialized.store(false, std::memory_order_release);
  board_started = false;
  // From here no event reaches the table, and none is still using it on
  // another thread.
  dispatch_gate::close(this);

  channel_list table;
  table.swap(channels);
  for (const boost::shared_ptr<channel_imp>& channel : table) channel->hangup();
  if (dispatch_gate::inside_event()) {
    // The events this thread is handling still work on channels of the
    // table: it goes when the outermost of them ends.
    dispatch_gate::keep_until_event_ends(std::move(table));
  } else {
    // In table order.
    for (boost::shared_ptr<channel_imp>& channel : table) channel.reset();
  }
  table.clear();
  // The last share of the application handle, once the channels are gone:
  // DivaUnregister runs here (or as the channels kept for an event go).
  app_handle.reset();

  if (dispatch_gate::inside_event()) {
    dispatch_gate::terminate_board_after_event();
  } else {
    (void)DivaTerminate();
  }
}

const engine_info* engine_imp::get_info() { return app_handle ? &info : nullptr; }

channel* engine_imp::get_channel(uint32_t index) {
  return index < channels.size() ? channels[index].get() : nullptr;
}

}  // namespace telephonic
}  // namespace virelo
