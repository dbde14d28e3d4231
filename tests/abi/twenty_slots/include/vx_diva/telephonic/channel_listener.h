/// \file
/// The channel_listener interface: what the application implements to hear
/// of a channel's calls, audio and digits.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_LISTENER_H
#define VX_DIVA_TELEPHONIC_CHANNEL_LISTENER_H

#include <cstdint>

namespace virelo {
namespace telephonic {

/// What the application implements to hear of a channel's calls, audio and
/// digits. Attach one with channel::set_listener and keep it alive while it is
/// attached; the module never destroys it. Once set_listener (or
/// engine::terminate, or the engine's erase) has returned on an application
/// thread, a listener it detached is never called again and may be freed.
///
/// \headerfile channel_listener.h "vx_diva/telephonic/channel_listener.h"
///
/// \par Thread
/// Every notification runs on the board's event thread (the board
/// has one), synchronously, with no lock of the module held. A notification
/// may call any operation of any channel (write_audio, dial, hangup included)
/// and engine::terminate; it should return quickly, since the board's events
/// wait for it.
///
/// \par Exceptions
/// What a notification throws is caught and dropped as it
/// returns; the event goes on as if it had returned normally (the hangup
/// after on_disconnected, the echo canceller after on_connected, the sends
/// after on_audio still happen).
///
/// Except on Windows in an application built with MSVC: there a notification
/// must not throw. Its exception belongs to another C++ run-time, and to the
/// module (mingw-w64) it is an unknown structured exception that no catch of
/// the module's stops, catch (...) included. It unwinds through the module
/// into the board's event thread, which ends the process unless that thread
/// handles structured exceptions; either way the rest of the event is lost.
/// The module relies on each notification returning for what it does after
/// it:
/// - on_connected, on_incoming_connected: enabling the echo canceller;
/// - on_disconnected: hanging the channel up, which closes the call;
/// - on_audio: handing the next queued block to the board and reading the
///   next received one;
/// - after every notification: ending the event, which is what lets a
///   terminate, an erase or a set_listener waiting for it go on.
///
/// Catch everything inside the notification instead.
///
/// \par Binary interface
/// The slot order is binary interface: ten virtual slots, 0 to 9. Slots 0 and 2
/// are never called by the module. Every notification does nothing unless the
/// application overrides it. With no virtual destructor the table is the same
/// in MSVC's and in the Itanium layout (the engine class, engine.h, has the
/// rules).
class channel_listener {
 public:
  /// [0] Never called.
  virtual void on_reserved_0() {}
  /// [1] A call placed with dial has connected.
  virtual void on_connected() {}
  /// [2] Never called.
  virtual void on_reserved_2() {}
  /// [3] An offered call, answered by the module, has connected.
  /// \param text Always empty (an empty string, not null).
  virtual void on_incoming_connected(const char* text) { (void)text; }
  /// [4] The call was disconnected. The channel is hung up right after this
  /// returns; channel::get_cause reads the board's cause word meanwhile.
  /// \param reason 1 for offered calls, for calls with streaming enabled and
  ///        for calls the board reports a cause for; else 2.
  virtual void on_disconnected(int32_t reason) { (void)reason; }
  /// [5] A received audio block, while streaming is enabled
  /// (channel::enable_streaming).
  /// \param data The block's bytes. They stay valid and unchanged until 1023
  ///        further blocks have been received on the channel.
  /// \param length The block's length in bytes, at most 640 (what the module
  ///        receives into).
  virtual void on_audio(const void* data, uint32_t length) {
    (void)data;
    (void)length;
  }
  /// [6] A DTMF digit was received. The board reports digits while
  /// channel::enable_dtmf_report is in force for the call.
  /// \param digit The digit as the board reports it, such as '5' or '#'.
  virtual void on_dtmf(char digit) { (void)digit; }
  /// [7] Board event 23 while streaming is enabled.
  virtual void on_event23_streaming() {}
  /// [8] Board event 23 while streaming is not enabled.
  virtual void on_event23() {}
  /// [9] Board event 24 while streaming is not enabled.
  virtual void on_event24() {}

 protected:
  /// Not virtual, so that the ten slots above are the whole table; the
  /// module never destroys a listener.
  ~channel_listener() {}
};

}  // namespace telephonic
}  // namespace virelo

#endif
