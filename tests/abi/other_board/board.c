/*
 * Another implementation of the 21 board operations, written in plain C and
 * built as a library of the same name as the simulator, so that it replaces
 * it when the module is loaded. It knows one line device of four channels,
 * answers every operation with success and counts what it is asked; the
 * application reads the counts through board_report().
 */
#include <stdint.h>
#include <string.h>

#include "board/dssdk.h"

#if defined(_WIN32)
/* Exporting by name matters for board_report too: the application finds it with GetProcAddress or
   dlsym, not by linking. */
#define BOARD_API __declspec(dllexport)
#else
#define BOARD_API __attribute__((visibility("default")))
#endif

/* Zero when the library is loaded and never reset, so the counts are totals over every engine and
   call in the process. */
static int registered, unregistered, terminated, created, closed, dialled;
/* Only the addresses are used, as distinct non-null handles; the bytes are never read or written.
   Element 0 stands for the application, 1 to 60 for calls. */
static char handles[64];

BOARD_API DivaResult DivaInitialize(void) { return 0; }
/* The callback and its context are dropped, so this board never delivers an event: a dial succeeds
   here, but no connection or disconnection follows. */
BOARD_API DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode, DivaEventCallback callback,
                                  void* context, uint32_t a, uint32_t b, uint32_t block_size) {
  (void)mode; (void)callback; (void)context; (void)a; (void)b; (void)block_size;
  *app = &handles[0];
  ++registered;
  return 0;
}
BOARD_API DivaResult DivaUnregister(DivaAppHandle app) { (void)app; ++unregistered; return 0; }
BOARD_API DivaResult DivaGetNumLineDevices(uint32_t* count) { *count = 1; return 0; }
/* Writes two 32-bit fields at byte offsets 4 and 32 and leaves the rest of the record as the
   caller had it; info must therefore have at least 36 bytes. The 4 channels are what the
   application expects to find in the engine's info. */
BOARD_API DivaResult DivaGetLineDeviceInfo(uint32_t device, void* info) {
  uint32_t channels = 4, usable = 1;
  (void)device;
  memcpy((char*)info + 4, &channels, 4);
  memcpy((char*)info + 32, &usable, 4);
  return 0;
}
BOARD_API DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b) {
  (void)app; (void)mask; (void)a; (void)b;
  return 0;
}
BOARD_API DivaResult DivaTerminate(void) { ++terminated; return 0; }
BOARD_API DivaResult DivaCreateCall(DivaAppHandle app, void* context, DivaCallHandle* call) {
  (void)app; (void)context;
  *call = &handles[1 + created % 60];
  ++created;
  return 0;
}
BOARD_API DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property,
                                           const void* value, uint32_t size) {
  (void)call; (void)property; (void)value; (void)size;
  return 0;
}
BOARD_API DivaResult DivaDial(DivaCallHandle call, const char* number) {
  (void)call; (void)number; ++dialled;
  return 0;
}
BOARD_API DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags) {
  (void)call; (void)context; (void)flags;
  return 0;
}
/* Counts every request without looking at the handle, so closing one call twice would show as two. */
BOARD_API DivaResult DivaCloseCall(DivaCallHandle call) { (void)call; ++closed; return 0; }
BOARD_API DivaResult DivaEnableEchoCanceller(DivaCallHandle call, uint32_t on) {
  (void)call; (void)on;
  return 0;
}
/* Reports success but leaves info untouched; the caller sees whatever it put there. */
BOARD_API DivaResult DivaGetCallInfo(DivaCallHandle call, void* info) {
  (void)call; (void)info;
  return 0;
}
BOARD_API DivaResult DivaReceiveData(DivaCallHandle call, void* buffer, uint32_t size,
                                     uint32_t* length) {
  (void)call; (void)buffer; (void)size;
  *length = 0;
  return 0;
}
BOARD_API DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length,
                                  uint32_t flags) {
  (void)call; (void)data; (void)length; (void)flags;
  return 0;
}
BOARD_API DivaResult DivaClearDTMFBuffer(DivaCallHandle call) { (void)call; return 0; }
BOARD_API DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits) {
  (void)call; (void)digits;
  return 0;
}
BOARD_API DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                                       uint32_t continuous, uint32_t format) {
  (void)call; (void)file_name; (void)continuous; (void)format;
  return 0;
}
BOARD_API DivaResult DivaStopSendingVoiceFile(DivaCallHandle call) { (void)call; return 0; }
BOARD_API DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on) { (void)call; (void)on; return 0; }

/* What the board was asked, for the application that checks it. */
BOARD_API void board_report(int counts[6]) {
  /* The order is fixed by the application, which reads the counts by index and expects 1 in each.
     It asks after erasing the engine, since the unregister, terminate and close made during the
     erase would otherwise be missing. */
  counts[0] = registered;
  counts[1] = unregistered;
  counts[2] = terminated;
  counts[3] = created;
  counts[4] = closed;
  counts[5] = dialled;
}
