// engine_imp: the module's engine. Starts the board, builds the channel table
// from the line devices, hands channels out by index and shuts it all down.
//
// Threads: initialize and terminate run on one application thread at a time;
// either may also run on the board's event thread, from inside a listener.
// They exclude each other; while a terminate (or the erase, which
// terminates) is under way, initialize returns 1 and calls no board
// operation.
// The dispatcher reaches the table (channel_table, channel_at) only through
// the dispatch gate, which admits events only between a complete table and
// the start of terminate, and which terminate drains before it touches the
// table.
#ifndef VX_DIVA_TELEPHONIC_ENGINE_IMP_H
#define VX_DIVA_TELEPHONIC_ENGINE_IMP_H

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "board/shared_handle.h"
#include "telephonic/channel_imp.h"
#include "telephonic/engine.h"

namespace virelo {
namespace telephonic {

class engine_imp final : public engine {
 public:
  typedef std::vector<boost::shared_ptr<channel_imp>> channel_list;

  engine_imp();
  // Runs terminate first. Not virtual through engine on Windows (engine.h):
  // vx_telephonic_engine_erase deletes the engine_imp itself.
  ~engine_imp();

  engine_imp(const engine_imp&) = delete;
  engine_imp& operator=(const engine_imp&) = delete;

  int32_t initialize() override;
  void terminate() override;
  const engine_info* get_info() override;
  channel* get_channel(uint32_t index) override;

  // Event thread, inside the dispatch gate: the table in table order.
  const channel_list& channel_table() const noexcept { return channels; }
  // Any thread, for tests and diagnostics: a terminate (or an erase) is
  // under way.
  bool terminating() const noexcept { return terminates.load(std::memory_order_seq_cst) != 0; }

  // Event thread, inside the dispatch gate: the application handle, which
  // every call is made on.
  const board::shared_handle& application() const noexcept { return app_handle; }
  // Event thread, inside the dispatch gate: the table's entry at index, or
  // null past its end. The entry stays valid until terminate, which waits
  // for events on other threads; an event that may call a listener (and so
  // terminate, on its own thread) copies the entry first.
  const boost::shared_ptr<channel_imp>* channel_at(uint32_t index) const noexcept {
    return index < channels.size() ? &channels[index] : nullptr;
  }

 private:
  int32_t fail();
  int32_t start();
  void stop();

  std::atomic<bool> initialized{false};
  engine_info info{};
  channel_list channels;
  board::shared_handle app_handle;
  // With lifecycle held: from start's DivaInitialize to the next stop. Seen
  // by a start only when the one before threw.
  bool board_started = false;
  // Held by initialize and terminate for their whole length. A listener's
  // initialize or terminate never blocks on it: terminates counts the
  // terminates under way (also those still waiting for the lock), and a
  // listener gives up when one is, since that terminate may be waiting for
  // the listener's own event (see initialize and terminate).
  boost::mutex lifecycle;
  std::atomic<uint32_t> terminates{0};
};

}  // namespace telephonic
}  // namespace virelo

#endif
