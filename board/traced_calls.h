// The board operations as the module calls them: each of the 21 operations
// of dssdk.h again, in namespace virelo, calling the board's own and writing
// a trace line (trace.h) when the trace is on.
//
// Code of the module lives inside namespace virelo, where an unqualified
// DivaSendData(...) finds these before the board's global declarations, so
// every board call of the module is traced without a change at the call;
// the release operations given to shared_handle (&DivaCloseCall,
// &DivaUnregister) are these too. The module includes this header, never
// dssdk.h alone.
//
// Thread: each runs on the thread that calls it, as the board operation
// does; the trace line is written after the operation has returned.
#ifndef VX_DIVA_BOARD_TRACED_CALLS_H
#define VX_DIVA_BOARD_TRACED_CALLS_H

#include <cstdint>

#include "board/dssdk.h"
#include "board/trace.h"

namespace virelo {

inline DivaResult DivaInitialize() {
  const DivaResult result = ::DivaInitialize();
  if (board::trace::on()) board::trace::line("DivaInitialize() -> %u", result);
  return result;
}

inline DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode, DivaEventCallback callback,
                               void* context, uint32_t a, uint32_t b, uint32_t block_size) {
  const DivaResult result = ::DivaRegister(app, mode, callback, context, a, b, block_size);
  if (board::trace::on()) {
    board::trace::line("DivaRegister(app=%p, mode=%u, block_size=%u) -> %u",
                       app != nullptr ? *app : nullptr, mode, block_size, result);
  }
  return result;
}

inline DivaResult DivaUnregister(DivaAppHandle app) {
  const DivaResult result = ::DivaUnregister(app);
  if (board::trace::on()) board::trace::line("DivaUnregister(app=%p) -> %u", app, result);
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
  if (board::trace::on()) board::trace::line("DivaGetLineDeviceInfo(device=%u) -> %u", device, result);
  return result;
}

inline DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b) {
  const DivaResult result = ::DivaListen(app, mask, a, b);
  if (board::trace::on()) board::trace::line("DivaListen(app=%p, mask=%#x) -> %u", app, mask, result);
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
    board::trace::line("DivaCreateCall(app=%p, context=%p, call=%p) -> %u", app, context,
                       call != nullptr ? *call : nullptr, result);
  }
  return result;
}

inline DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property, const void* value,
                                        uint32_t size) {
  const DivaResult result = ::DivaSetCallProperties(call, property, value, size);
  if (board::trace::on()) {
    uint32_t word = 0;
    if (value != nullptr && size >= sizeof word) word = *static_cast<const uint32_t*>(value);
    board::trace::line("DivaSetCallProperties(call=%p, property=%u, value=%u) -> %u", call,
                       property, word, result);
  }
  return result;
}

inline DivaResult DivaDial(DivaCallHandle call, const char* number) {
  const DivaResult result = ::DivaDial(call, number);
  if (board::trace::on()) {
    board::trace::line("DivaDial(call=%p, number=\"%.64s\") -> %u", call,
                       number != nullptr ? number : "", result);
  }
  return result;
}

inline DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags) {
  const DivaResult result = ::DivaAnswer(call, context, flags);
  if (board::trace::on()) {
    board::trace::line("DivaAnswer(call=%p, context=%p, flags=%u) -> %u", call, context, flags,
                       result);
  }
  return result;
}

inline DivaResult DivaCloseCall(DivaCallHandle call) {
  const DivaResult result = ::DivaCloseCall(call);
  if (board::trace::on()) board::trace::line("DivaCloseCall(call=%p) -> %u", call, result);
  return result;
}

inline DivaResult DivaEnableEchoCanceller(DivaCallHandle call, uint32_t on) {
  const DivaResult result = ::DivaEnableEchoCanceller(call, on);
  if (board::trace::on()) {
    board::trace::line("DivaEnableEchoCanceller(call=%p, on=%u) -> %u", call, on, result);
  }
  return result;
}

inline DivaResult DivaGetCallInfo(DivaCallHandle call, void* info) {
  const DivaResult result = ::DivaGetCallInfo(call, info);
  if (board::trace::on()) board::trace::line("DivaGetCallInfo(call=%p) -> %u", call, result);
  return result;
}

inline DivaResult DivaReceiveData(DivaCallHandle call, void* buffer, uint32_t size,
                                  uint32_t* length) {
  const DivaResult result = ::DivaReceiveData(call, buffer, size, length);
  if (board::trace::on()) {
    board::trace::line("DivaReceiveData(call=%p, size=%u, length=%u) -> %u", call, size,
                       length != nullptr ? *length : 0u, result);
  }
  return result;
}

inline DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length,
                               uint32_t flags) {
  const DivaResult result = ::DivaSendData(call, data, length, flags);
  if (board::trace::on()) {
    board::trace::line("DivaSendData(call=%p, data=%p, length=%u, flags=%u) -> %u", call, data,
                       length, flags, result);
  }
  return result;
}

inline DivaResult DivaClearDTMFBuffer(DivaCallHandle call) {
  const DivaResult result = ::DivaClearDTMFBuffer(call);
  if (board::trace::on()) board::trace::line("DivaClearDTMFBuffer(call=%p) -> %u", call, result);
  return result;
}

inline DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits) {
  const DivaResult result = ::DivaSendDTMF(call, digits);
  if (board::trace::on()) {
    board::trace::line("DivaSendDTMF(call=%p, digits=\"%.64s\") -> %u", call,
                       digits != nullptr ? digits : "", result);
  }
  return result;
}

inline DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                                    uint32_t continuous, uint32_t format) {
  const DivaResult result = ::DivaSendVoiceFile(call, file_name, continuous, format);
  if (board::trace::on()) {
    board::trace::line("DivaSendVoiceFile(call=%p, file=\"%.200s\", continuous=%u, format=%u) -> %u",
                       call, file_name != nullptr ? file_name : "", continuous, format, result);
  }
  return result;
}

inline DivaResult DivaStopSendingVoiceFile(DivaCallHandle call) {
  const DivaResult result = ::DivaStopSendingVoiceFile(call);
  if (board::trace::on()) board::trace::line("DivaStopSendingVoiceFile(call=%p) -> %u", call, result);
  return result;
}

inline DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on) {
  const DivaResult result = ::DivaReportDTMF(call, on);
  if (board::trace::on()) board::trace::line("DivaReportDTMF(call=%p, on=%u) -> %u", call, on, result);
  return result;
}

}  // namespace virelo

#endif
