// channel_table: the engine's channels in table order, with the board
// session they were made in. The dispatch gate is open for one table at a
// time; the dispatcher finds an event's channel in it by index.
//
// The table is one user of each channel (channel_users.h). It is made by the
// engine's start, published whole before the gate opens, never changed
// after, and let go of by terminate once no event of another thread can
// still be reading it: release() hangs every channel up and drops the
// table's user of each, in table order, then the table goes. A channel that
// is still in use (an event of the thread that terminates, an application
// operation) lives on until that use ends; nothing may read the table
// itself after release.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_TABLE_H
#define VX_DIVA_TELEPHONIC_CHANNEL_TABLE_H

#include <cstdint>
#include <vector>

#include "telephonic/board_session.h"
#include "telephonic/channel_imp.h"

namespace virelo {
namespace telephonic {

class channel_table {
 public:
  explicit channel_table(session_ptr session) noexcept : session_(std::move(session)) {}
  // Lets go of the channels without hanging them up (a start that failed
  // before any call could be made).
  ~channel_table() {
    for (channel_imp* c : channels_) c->release_from_table();
  }
  channel_table(const channel_table&) = delete;
  channel_table& operator=(const channel_table&) = delete;

  // The start, before the table is published: n more channels, with the
  // next indexes. std::bad_alloc propagates with the channels made so far
  // still in the table.
  void add_channels(uint32_t n) {
    channels_.reserve(channels_.size() + n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t index = static_cast<uint32_t>(channels_.size());
      channels_.push_back(new channel_imp(session_, index));  // capacity reserved
    }
  }

  // Any thread while the table is published: the channel at index, or null
  // past the end.
  channel_imp* at(uint32_t index) const noexcept {
    return index < channels_.size() ? channels_[index] : nullptr;
  }
  uint32_t size() const noexcept { return static_cast<uint32_t>(channels_.size()); }
  const session_ptr& session() const noexcept { return session_; }

  // Terminate, with no event of another thread inside the gate: every
  // channel's call ended (reported as ended by terminate) in table order, then the table's users dropped, also in
  // table order; deletes the table.
  static void release(channel_table* table) noexcept {
    for (channel_imp* c : table->channels_) c->end_for_terminate();
    delete table;
  }

 private:
  const session_ptr session_;
  std::vector<channel_imp*> channels_;
};

}  // namespace telephonic
}  // namespace virelo

#endif
