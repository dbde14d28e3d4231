// One channel of a line device: carries at most one call at a time.
//
// The application gets channel pointers from engine::get_channel; they are
// not owned and stay valid until engine::terminate or the engine's erase.
// Every operation may be called from any thread, also from inside a
// listener notification. Operations that end in a board operation return its
// result unchanged: 0 is success, anything else the board's failure code.
//
// The slot order is binary interface: sixteen slots, in MSVC's table layout
// on Windows (slot 0 one entry) and in the Itanium layout elsewhere. engine.h
// says how, the rules that keep the layouts equal, and what an exception
// leaving an operation means to an MSVC-built application.
#ifndef VX_DIVA_TELEPHONIC_CHANNEL_H
#define VX_DIVA_TELEPHONIC_CHANNEL_H

#include <cstdint>

#include "channel_listener.h"

namespace virelo {
namespace telephonic {

enum channel_state : int32_t {
  state_idle = 1,     // no call
  state_in_call = 2,  // a call is held, connected or being set up
};

class channel {
#if defined(_WIN32) && !defined(_MSC_VER)
  // An Itanium C++ ABI compiler on Windows (mingw-w64): slot 0 in MSVC's
  // layout, one entry (see engine.h).
 private:
  // [0] Where MSVC's destructor entry is. Does nothing and returns the
  // object: a delete of a channel from an MSVC-built application leaves it
  // alone, still the engine's and usable; terminate releases the channels.
  virtual void* msvc_destructor(unsigned int flags) {
    (void)flags;
    return this;
  }

 protected:
  ~channel() {}

 public:
#else
 public:
  // [0] The application never destroys a channel. In vx_diva.dll this entry
  // does nothing (above), so a delete from an MSVC-built application leaves
  // the channel alone; elsewhere a delete would free it under the engine.
  virtual ~channel() {}
#endif
  // [1] Attaches the listener (null detaches); takes effect for the next
  // notification. On an application thread it returns only once no event on
  // the board's thread is still calling the listener it replaced: from then
  // on the old listener is never called again and may be freed. (So do not
  // call it while holding a lock that your listener takes.) From inside a
  // notification it does not wait for the event it is called from: the
  // listener whose notification is running stays in use until it returns.
  virtual void set_listener(channel_listener* listener) = 0;
  // [2] state_in_call while a call is held, else state_idle.
  virtual int32_t get_state() = 0;
  // [3] Always false.
  virtual bool get_flag() = 0;
  // [4] Always 2.
  virtual int32_t get_kind() = 0;
  // [5] Stores a value of the application's; hangup sets it to 0.
  virtual void set_tag(uint32_t tag) = 0;
  // [6] Places a call to number. 0: the board is dialling; the outcome comes
  // through on_connected or on_disconnected. A call already held is replaced.
  // One dial or answer of a channel at a time: two threads dialling (or
  // dialling and answering) the same channel at once may leave the audio
  // blocks of the two calls mixed in its queues.
  virtual uint32_t dial(const char* number) = 0;
  // [7] Ends the call, if any. Queued outgoing audio stays queued until the
  // next dial or answer.
  virtual void hangup() = 0;
  // [8] Answers the call the channel holds. The module answers offered calls
  // itself.
  virtual uint32_t answer() = 0;
  // [9] Received audio goes to on_audio until the next hangup.
  virtual void enable_streaming() {}
  // [10] Queues one outgoing block of up to 640 bytes, copied at once.
  // 0: queued; 1: refused (more than 640 bytes, null data with a non-zero
  // length, or no buffer to be had).
  virtual int32_t write_audio(const void* data, uint16_t length) = 0;
  // [11] Sends DTMF digits on the call.
  virtual uint32_t send_dtmf(const char* digits) = 0;
  // [12] Plays a voice file on the call, once or over and over.
  virtual uint32_t send_voice_file(const char* file_name, bool continuous,
                                   uint32_t format) = 0;
  // [13] Stops the voice file.
  virtual uint32_t stop_voice_file() = 0;
  // [14] Received DTMF digits are reported through on_dtmf.
  virtual uint32_t enable_dtmf_report() = 0;
  // [15] Received DTMF digits are no longer reported.
  virtual uint32_t disable_dtmf_report() = 0;
};

}  // namespace telephonic
}  // namespace virelo

#endif
