// The board operations as the module calls them: each of the 21 operations
// of dssdk.h again, in namespace virelo, calling the board's own and writing
// a trace line (trace.h) when the trace is on.
//
// Code of the module lives inside namespace virelo, where an unqualified
// DivaSendData(...) finds these before the board's global declarations, so
// every board call of the module is traced without a change at the call;
// the release operations given to a board handle's owner (&DivaCloseCall,
// &DivaUnregister) are these too. The module includes this header, never
// dssdk.h alone.
//
// Thread: each runs on the thread that calls it, as the board operation
// does; the trace line is written after the operation has returned, so it
// shows what the operation stored (a handle, a count, a length, a cause).
// While the trace is off each costs trace::on() more than the board call.
#ifndef VX_DIVA_BOARD_TRACED_CALLS_H
#define VX_DIVA_BOARD_TRACED_CALLS_H

#include <cstdint>
#include <cstring>

#include "board/constants.h"
#include "board/dssdk.h"
#include "board/trace.h"

// A pointer in a trace line (trace::hex() gives its value).
#define VX_DIVA_P VX_DIVA_TRACE_POINTER

namespace virelo {

namespace board {
namespace trace {
// How much of a number or digit string a line keeps, and of a file name.
constexpr std::size_t text_kept = 64;
constexpr std::size_t file_name_kept = 200;
}  // namespace trace
}  // namespace board

inline DivaResult DivaInitialize() {
  const DivaResult result = ::DivaInitialize();
  if (board::trace::on()) board::trace::line("DivaInitialize() -> %u", result);
  return result;
}

inline DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode, DivaEventCallback callback,
                               void* context, uint32_t a, uint32_t b, uint32_t block_size) {
  const DivaResult result = ::DivaRegister(app, mode, callback, context, a, b, block_size);
  if (board::trace::on()) {
    board::trace::line("DivaRegister(app=" VX_DIVA_P ", mode=%u, block_size=%u) -> %u",
                       board::trace::hex(app != nullptr ? *app : nullptr), mode, block_size,
                       result);
  }
  return result;
}

inline DivaResult DivaUnregister(DivaAppHandle app) {
  const DivaResult result = ::DivaUnregister(app);
  if (board::trace::on()) {
    board::trace::line("DivaUnregister(app=" VX_DIVA_P ") -> %u", board::trace::hex(app), result);
  }
  return result;
}

inline DivaResult DivaGetNumLineDevices(uint32_t* count) {
  const DivaResult result = ::DivaGetNumLineDevices(count);
  if (board::trace::on()) {
    board::trace::line("DivaGetNumLineDevices(count=%u) -> %u", count != nullptr ? *count : 0u,
                       result);
  }
  return result;
}

inline DivaResult DivaGetLineDeviceInfo(uint32_t device, void* info) {
  const DivaResult result = ::DivaGetLineDeviceInfo(device, info);
  if (board::trace::on()) {
    board::trace::line("DivaGetLineDeviceInfo(device=%u) -> %u", device, result);
  }
  return result;
}

inline DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b) {
  const DivaResult result = ::DivaListen(app, mask, a, b);
  if (board::trace::on()) {
    board::trace::line("DivaListen(app=" VX_DIVA_P ", mask=%#x) -> %u", board::trace::hex(app),
                       mask, result);
  }
  return result;
}

inline DivaResult DivaTerminate() {
  const DivaResult result = ::DivaTerminate();
  if (board::trace::on()) board::trace::line("DivaTerminate() -> %u", result);
  return result;
}

inline DivaResult DivaCreateCall(DivaAppHandle app, void* context, DivaCallHandle* call) {
  const DivaResult result = ::DivaCreateCall(app, context, call);
  if (board::trace::on()) {
    const DivaCallHandle made = call != nullptr ? *call : nullptr;
    board::trace::line("DivaCreateCall(app=" VX_DIVA_P ", context=" VX_DIVA_P ", call=" VX_DIVA_P
                       ") -> %u",
                       board::trace::hex(app), board::trace::hex(context),
                       board::trace::hex(made), result);
    if (result == 0) board::trace::call_linked(made, context);
  }
  return result;
}

inline DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property, const void* value,
                                        uint32_t size) {
  const DivaResult result = ::DivaSetCallProperties(call, property, value, size);
  if (board::trace::on()) {
    uint32_t word = 0;
    if (value != nullptr && size >= sizeof word) std::memcpy(&word, value, sizeof word);
    board::trace::line("DivaSetCallProperties(call=" VX_DIVA_P ", property=%u, value=%u) -> %u",
                       board::trace::hex(call), property, word, result);
  }
  return result;
}

inline DivaResult DivaDial(DivaCallHandle call, const char* number) {
  const DivaResult result = ::DivaDial(call, number);
  if (board::trace::on()) {
    char quoted[16 + 4 * board::trace::text_kept];
    board::trace::line("DivaDial(call=" VX_DIVA_P ", number=%s) -> %u", board::trace::hex(call),
                       board::trace::quote(quoted, sizeof quoted, number, board::trace::text_kept),
                       result);
  }
  return result;
}

inline DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags) {
  const DivaResult result = ::DivaAnswer(call, context, flags);
  if (board::trace::on()) {
    board::trace::line("DivaAnswer(call=" VX_DIVA_P ", context=" VX_DIVA_P ", flags=%u) -> %u",
                       board::trace::hex(call), board::trace::hex(context), flags, result);
    // Linked whatever the result: the call stays open until it is closed.
    board::trace::call_linked(call, context);
  }
  return result;
}

inline DivaResult DivaCloseCall(DivaCallHandle call) {
  const DivaResult result = ::DivaCloseCall(call);
  if (board::trace::on()) {
    board::trace::line("DivaCloseCall(call=" VX_DIVA_P ") -> %u", board::trace::hex(call), result);
    board::trace::call_closed(call);
  }
  return result;
}

inline DivaResult DivaEnableEchoCanceller(DivaCallHandle call, uint32_t on) {
  const DivaResult result = ::DivaEnableEchoCanceller(call, on);
  if (board::trace::on()) {
    board::trace::line("DivaEnableEchoCanceller(call=" VX_DIVA_P ", on=%u) -> %u",
                       board::trace::hex(call), on, result);
  }
  return result;
}

// With the cause word the board wrote into the record (call_info_cause_offset).
inline DivaResult DivaGetCallInfo(DivaCallHandle call, void* info) {
  const DivaResult result = ::DivaGetCallInfo(call, info);
  if (board::trace::on()) {
    if (result == 0 && info != nullptr) {
      uint32_t cause = 0;
      std::memcpy(&cause, static_cast<const unsigned char*>(info) + board::call_info_cause_offset,
                  sizeof cause);
      board::trace::line("DivaGetCallInfo(call=" VX_DIVA_P ", cause=%u) -> %u",
                         board::trace::hex(call), cause, result);
    } else {
      board::trace::line("DivaGetCallInfo(call=" VX_DIVA_P ") -> %u", board::trace::hex(call),
                         result);
    }
  }
  return result;
}

// With the audio lines off: the blocks of a known call are counted, not
// written (an empty receive neither); failures are written.
inline DivaResult DivaReceiveData(DivaCallHandle call, void* buffer, uint32_t size,
                                  uint32_t* length) {
  const DivaResult result = ::DivaReceiveData(call, buffer, size, length);
  if (board::trace::on()) {
    const uint32_t received = length != nullptr ? *length : 0u;
    const bool counted = result == 0 && !board::trace::audio() &&
                         (received == 0 || board::trace::block_received(call));
    if (!counted) {
      board::trace::line("DivaReceiveData(call=" VX_DIVA_P ", size=%u, length=%u) -> %u",
                         board::trace::hex(call), size, received, result);
    }
  }
  return result;
}

inline DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length,
                               uint32_t flags) {
  const DivaResult result = ::DivaSendData(call, data, length, flags);
  if (board::trace::on()) {
    const bool counted = result == 0 && !board::trace::audio() && board::trace::block_sent(call);
    if (!counted) {
      board::trace::line("DivaSendData(call=" VX_DIVA_P ", data=" VX_DIVA_P
                         ", length=%u, flags=%u) -> %u",
                         board::trace::hex(call), board::trace::hex(data), length, flags, result);
    }
  }
  return result;
}

inline DivaResult DivaClearDTMFBuffer(DivaCallHandle call) {
  const DivaResult result = ::DivaClearDTMFBuffer(call);
  if (board::trace::on()) {
    board::trace::line("DivaClearDTMFBuffer(call=" VX_DIVA_P ") -> %u", board::trace::hex(call),
                       result);
  }
  return result;
}

inline DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits) {
  const DivaResult result = ::DivaSendDTMF(call, digits);
  if (board::trace::on()) {
    char quoted[16 + 4 * board::trace::text_kept];
    board::trace::line("DivaSendDTMF(call=" VX_DIVA_P ", digits=%s) -> %u",
                       board::trace::hex(call),
                       board::trace::quote(quoted, sizeof quoted, digits, board::trace::text_kept),
                       result);
  }
  return result;
}

inline DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                                    uint32_t continuous, uint32_t format) {
  const DivaResult result = ::DivaSendVoiceFile(call, file_name, continuous, format);
  if (board::trace::on()) {
    char quoted[16 + 4 * board::trace::file_name_kept];
    board::trace::line(
        "DivaSendVoiceFile(call=" VX_DIVA_P ", file=%s, continuous=%u, format=%u) -> %u",
        board::trace::hex(call),
        board::trace::quote(quoted, sizeof quoted, file_name, board::trace::file_name_kept),
        continuous, format, result);
  }
  return result;
}

inline DivaResult DivaStopSendingVoiceFile(DivaCallHandle call) {
  const DivaResult result = ::DivaStopSendingVoiceFile(call);
  if (board::trace::on()) {
    board::trace::line("DivaStopSendingVoiceFile(call=" VX_DIVA_P ") -> %u",
                       board::trace::hex(call), result);
  }
  return result;
}

inline DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on) {
  const DivaResult result = ::DivaReportDTMF(call, on);
  if (board::trace::on()) {
    board::trace::line("DivaReportDTMF(call=" VX_DIVA_P ", on=%u) -> %u", board::trace::hex(call),
                       on, result);
  }
  return result;
}

}  // namespace virelo

#undef VX_DIVA_P

#endif
