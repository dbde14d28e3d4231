// The fuzz input, decoded: a sequence of four-byte records, each one step
// of an application and its board.
//
// Byte 0 chooses what the record does (kind, below); bytes 1 to 3 are its
// arguments, read differently by each kind. A record may also be the
// argument of the record before it (an interleaving: the operation that a
// helper thread runs from inside a board operation of the next step). Input
// bytes that do not fill a whole record are ignored, so every input decodes.
#ifndef VX_DIVA_TESTS_FUZZ_HARNESS_RECORD_H
#define VX_DIVA_TESTS_FUZZ_HARNESS_RECORD_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx_fuzz {

enum class kind : uint8_t {
  // Application operations (any application thread).
  create,             // vx_telephonic_engine_create
  initialize,         // engine::initialize
  terminate,          // engine::terminate
  erase,              // vx_telephonic_engine_erase of the engine held
  get_info,           // engine::get_info, reading the record
  get_channel,        // engine::get_channel(a), 255 meaning 0xFFFFFFFF
  dial,               // channel a: dial
  hangup,             // channel a: hangup
  answer,             // channel a: answer
  write_audio,        // channel a: write_audio of b * 3 bytes, null data when c is odd
  attach_listener,    // channel a: a new listener (programmed by b, c), the old one freed
  detach_listener,    // channel a: set_listener(nullptr), the old one freed
  enable_streaming,   // channel a
  pass_through,       // channel a: DTMF and voice-file operation b % 5
  simple,             // channel a: set_tag(c), get_state, get_flag, get_kind
  program_listener,   // channel a's listener: one more notification programmed by b, c
  // The board.
  event,              // event (a % 33) - 2 at object b, parameter c
  offer,              // event 0 with a new call handle, or a null one when a is odd, or
                      // when a % 4 is 2 a handle held already: the registration handle
                      // (b < 32) or the call of object b (nothing if that is not open)
  receive,            // b % 8 + 1 blocks of (c * 3) % 641 bytes wait for channel a's call
                      // (a % 128); with a >= 128 the board reports each as longer than
                      // the block (641 ... 2^32 - 1, chosen by b / 8)
  data_sent,          // the board confirms the oldest block of channel a (or object b
                      // when non-zero), then event 12; nothing when it holds none
  // Programmed board behaviour.
  fail,               // the next (c % 4) + 1 calls of operation a % 21 return b + 1
  call_info_cause,    // DivaGetCallInfo's word at 580 becomes a
  receive_all,        // one block of (a * 3) % 641 bytes waits for every channel's call
  // Interleaving: the next record runs on a helper thread from inside the
  // (b % 8)-th call of board operation a % 21 made by the step after it.
  interleave,
  count
};

struct record {
  kind what;
  uint8_t a, b, c;
};

std::vector<record> decode(const uint8_t* data, std::size_t size);

// Listener programs: what a listener does from inside one notification.
enum class notification : uint8_t {
  connected, incoming_connected, disconnected, audio, dtmf, event23_streaming, event23, event24,
  count
};

enum class reaction : uint8_t {
  none,
  hangup,            // the target channel
  dial,
  write_audio,
  write_null,        // write_audio(nullptr, 10)
  detach,            // set_listener(nullptr) on the target, nothing freed
  replace,           // set_listener(another listener) on the target, nothing freed
  enable_streaming,
  answer,
  send_dtmf,
  terminate,
  erase,
  create,
  count
};

// b: notification (bits 0-2), throw after acting (bit 3), only once (bit 4),
// target channel (bits 5-6: own, +1, +2); c: reaction.
struct program_entry {
  notification when;
  reaction what;
  bool throws;
  bool once;
  uint8_t target_offset;
};

program_entry decode_program(uint8_t b, uint8_t c);

}  // namespace vx_fuzz

#endif
