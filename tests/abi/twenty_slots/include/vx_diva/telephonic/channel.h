/// \file
/// The channel interface: one channel of a line device, and its states.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_H
#define VX_DIVA_TELEPHONIC_CHANNEL_H

#include <cstdint>

#include "channel_listener.h"

namespace virelo {
namespace telephonic {

/// What channel::get_state returns.
enum channel_state : int32_t {
  state_idle = 1,     ///< no call
  state_in_call = 2,  ///< a call is held, connected or being set up
};

/// One channel of a line device: carries at most one call at a time.
///
/// \headerfile channel.h "vx_diva/telephonic/channel.h"
///
/// The application gets channel pointers from engine::get_channel; they are
/// not owned and stay valid until engine::terminate or the engine's erase.
/// Every operation may be called from any thread, also from inside a
/// listener notification. Operations that end in a board operation return its
/// result unchanged: 0 is success, anything else the board's failure code.
///
/// \par Binary interface
/// The slot order is binary interface: twenty slots, in MSVC's table layout
/// on Windows (slot 0 one entry) and in the Itanium layout elsewhere. The
/// engine class (engine.h) says how, the rules that keep the layouts equal,
/// and what an exception leaving an operation means to an MSVC-built
/// application. Slots 16 to 19
/// came later; an application built against the sixteen slots before them
/// never calls them and works as before.
class channel {
#if defined(_WIN32) && !defined(_MSC_VER)
  // An Itanium C++ ABI compiler on Windows (mingw-w64): slot 0 in MSVC's
  // layout, one entry (see engine.h).
 private:
  /// [0] Where MSVC's destructor entry is. Does nothing and returns the
  /// object: a delete of a channel from an MSVC-built application leaves it
  /// alone, still the engine's and usable; terminate releases the channels.
  virtual void* msvc_destructor(unsigned int flags) {
    (void)flags;
    return this;
  }

 protected:
  /// Not virtual here: slot 0 is msvc_destructor.
  ~channel() {}

 public:
#else
 protected:
  /// [0] The application never destroys a channel, and cannot: the
  /// destructor is protected, so a delete through this interface does not
  /// compile. In vx_diva.dll this entry does nothing, so a delete
  /// from an MSVC-built application leaves the channel alone.
  virtual ~channel() {}

 public:
#endif
  /// [1] Attaches the listener (null detaches); takes effect for the next
  /// notification. On an application thread it returns only once no event on
  /// the board's thread is still calling the listener it replaced: from then
  /// on the old listener is never called again and may be freed. (So do not
  /// call it while holding a lock that your listener takes.) From inside a
  /// notification it does not wait for the event it is called from: the
  /// listener whose notification is running stays in use until it returns.
  /// \param listener The application's listener, kept alive by the
  ///        application while attached; null detaches.
  virtual void set_listener(channel_listener* listener) = 0;
  /// [2] Whether a call is held.
  /// \return state_in_call while a call is held, else state_idle.
  virtual int32_t get_state() = 0;
  /// [3] Always false.
  /// \return false.
  virtual bool get_flag() = 0;
  /// [4] Always 2.
  /// \return 2.
  virtual int32_t get_kind() = 0;
  /// [5] Stores a value of the application's; hangup sets it to 0.
  /// \param tag Any value; get_tag reads it back.
  virtual void set_tag(uint32_t tag) = 0;
  /// [6] Places a call to number. A call already held is replaced.
  /// \param number The number to dial, handed to the board as it is.
  /// \return 0: the board is dialling; the outcome comes through
  ///         channel_listener::on_connected or channel_listener::on_disconnected.
  ///         Otherwise the board's failure code.
  virtual uint32_t dial(const char* number) = 0;
  /// [7] Ends the call, if any. Queued outgoing audio stays queued until the
  /// next dial or answer.
  virtual void hangup() = 0;
  /// [8] Answers the call the channel holds. The module answers offered calls
  /// itself.
  /// \return 0, or the board's failure code.
  virtual uint32_t answer() = 0;
  /// [9] Received audio goes to channel_listener::on_audio until the next
  /// hangup.
  virtual void enable_streaming() {}
  /// [10] Queues one outgoing block of up to 640 bytes, copied at once.
  /// \param data The block's bytes; may be null when length is 0.
  /// \param length The block's length in bytes, at most 640.
  /// \return 0: queued; 1: refused (more than 640 bytes, null data with a
  ///         non-zero length, or no buffer to be had).
  virtual int32_t write_audio(const void* data, uint16_t length) = 0;
  /// [11] Sends DTMF digits on the call.
  /// \param digits The digits, handed to the board as they are.
  /// \return 0, or the board's failure code.
  virtual uint32_t send_dtmf(const char* digits) = 0;
  /// [12] Plays a voice file on the call, once or over and over.
  /// \param file_name The file, as the board names it.
  /// \param continuous true: over and over until stop_voice_file; false: once.
  /// \param format The board's format word, handed to it as it is.
  /// \return 0, or the board's failure code.
  virtual uint32_t send_voice_file(const char* file_name, bool continuous,
                                   uint32_t format) = 0;
  /// [13] Stops the voice file.
  /// \return 0, or the board's failure code.
  virtual uint32_t stop_voice_file() = 0;
  /// [14] Received DTMF digits are reported through channel_listener::on_dtmf.
  /// \return 0, or the board's failure code.
  virtual uint32_t enable_dtmf_report() = 0;
  /// [15] Received DTMF digits are no longer reported.
  /// \return 0, or the board's failure code.
  virtual uint32_t disable_dtmf_report() = 0;

  // Slots 16 to 19 came later; an application built against the sixteen
  // slots above never calls them and works as before.

  /// [16] The board's cause word for the last disconnect of the channel's
  /// call.
  ///
  /// The cause word is the one at offset 580 of the board's call information
  /// that the last disconnect event of the channel's current or most recent
  /// call read. Valid inside channel_listener::on_disconnected and until the
  /// channel's next call starts. The values are the board's own, passed on
  /// unchanged (the simulated board uses Q.850 causes: 16 or 0 normal
  /// clearing, 17 busy, 19 no answer, 1 unknown number).
  /// \return The cause word; 0 when there was none, when the board could not
  ///         say, or when it put 0.
  virtual uint32_t get_cause() = 0;
  /// [17] Drops the outgoing blocks that are queued and not yet handed to the
  /// board (a barge-in: the caller interrupts a prompt). Blocks already at
  /// the board stay there until it confirms them or their call ends.
  /// \return How many blocks it dropped.
  virtual uint32_t flush_audio() = 0;
  /// [18] How many outgoing blocks are queued and not yet handed to the
  /// board: one leaves the queue for every block received on the call.
  /// \return The count, as it was a moment ago (other threads may change it).
  virtual uint32_t get_queued_audio() = 0;
  /// [19] What set_tag stored (0 after hangup).
  /// \return The tag.
  virtual uint32_t get_tag() = 0;
};

}  // namespace telephonic
}  // namespace virelo

#endif
