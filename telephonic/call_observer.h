/// \file
/// The call_observer interface: what the application implements to hear of
/// every call's end and of the board events the module does not act on.
#ifndef VX_DIVA_TELEPHONIC_CALL_OBSERVER_H
#define VX_DIVA_TELEPHONIC_CALL_OBSERVER_H

#include <cstdint>

#include "call_report.h"

namespace virelo {
namespace telephonic {

/// An optional second notification interface of a channel, beside
/// channel_listener. Attach one with channel::set_call_observer, passing the
/// number of slots the application's declaration has: the module calls only
/// the slots below that number, so slots appended later are never called on
/// an application built before them. The module never destroys an observer.
/// Once set_call_observer (or engine::terminate, or the engine's erase) has
/// returned on an application thread, an observer it detached is never
/// called again and may be freed.
///
/// \headerfile call_observer.h "vx_diva/telephonic/call_observer.h"
///
/// \par Thread
/// No lock of the module is held during a notification; each may call any
/// operation of any channel and engine::terminate. What a notification
/// throws is caught and dropped (in an MSVC-built application it must not
/// throw: see channel_listener).
///
/// \par Binary interface
/// The slot order is binary interface, slots 0 and 1 so far. With no virtual
/// destructor the table is the same in MSVC's and in the Itanium layout.
class call_observer {
 public:
  /// [0] A call of the channel has ended, whoever ended it: exactly once per
  /// call. Runs on the thread that ended it: the board's event thread for a
  /// disconnect by the far end (after channel_listener::on_disconnected has
  /// returned) and for an offered call whose answer failed; the calling
  /// thread for channel::hangup, a channel::dial that replaced the call or
  /// whose set-up failed, and engine::terminate (or the erase).
  /// \param report The call's report, valid during the call only.
  virtual void on_call_ended(const call_report* report) { (void)report; }
  /// [1] A board event of the channel's current call that the module does
  /// not act on, passed on unchanged. Runs on the board's event thread.
  /// \param event The board's event number.
  /// \param parameter The event's parameter word.
  virtual void on_board_event(int32_t event, uint32_t parameter) {
    (void)event;
    (void)parameter;
  }

 protected:
  /// Not virtual, so that the slots above are the whole table.
  ~call_observer() {}
};

/// The slots this declaration has: what an application built with it passes
/// to channel::set_call_observer.
constexpr uint32_t call_observer_slots = 2;

}  // namespace telephonic
}  // namespace virelo

#endif
