/*
 * The board SDK operations the module drives, and nothing else.
 *
 * This is the one seam between vx_diva and the telephony board: every board
 * call the module makes goes through one of these 21 C functions, and the
 * board reports back through the one event callback registered with
 * DivaRegister. Any library that defines these symbols with these types can
 * stand in for the board SDK (our simulator in sim/ does), at link time or
 * at load time.
 *
 * What the module guarantees the board:
 *   - handles are opaque: the module never looks inside them;
 *   - a call handle is closed with DivaCloseCall exactly once, and is never
 *     passed to another operation after that;
 *   - DivaUnregister runs once for each successful DivaRegister, before
 *     DivaTerminate;
 *   - the memory given to DivaSendData stays valid and unchanged until the
 *     board reports that block sent (event 12) or the call is closed.
 *
 * What the module relies on:
 *   - 0 means success for every result;
 *   - the event callback runs on the board's one event thread at any time
 *     between DivaRegister and DivaTerminate, concurrently with application
 *     threads (nested when an operation called from inside it delivers
 *     another event). Events are not delivered on two threads at once: two
 *     listeners calling terminate or erase on two event threads would each
 *     wait for the other's event;
 *   - for every event but 0, the callback's object is the call context that
 *     was given to DivaCreateCall or DivaAnswer; for event 0 it is the new
 *     call's handle. Each call gets a context of its own, never reused in
 *     the process, so an event the board delivers for a call after its
 *     DivaCloseCall is recognised as late and ignored.
 */
#ifndef VX_DIVA_BOARD_DSSDK_H
#define VX_DIVA_BOARD_DSSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void*    DivaAppHandle;
typedef void*    DivaCallHandle;
typedef uint32_t DivaResult;
typedef void (*DivaEventCallback)(void* context, int32_t event,
                                  void* object, uint32_t parameter);

DivaResult DivaInitialize(void);
DivaResult DivaRegister(DivaAppHandle* app, uint32_t mode, DivaEventCallback callback,
                        void* context, uint32_t a, uint32_t b, uint32_t block_size);
DivaResult DivaUnregister(DivaAppHandle app);
DivaResult DivaGetNumLineDevices(uint32_t* count);
DivaResult DivaGetLineDeviceInfo(uint32_t device, void* info);       /* 64-byte record  */
DivaResult DivaListen(DivaAppHandle app, uint32_t mask, uint32_t a, uint32_t b);
DivaResult DivaTerminate(void);
DivaResult DivaCreateCall(DivaAppHandle app, void* context, DivaCallHandle* call);
DivaResult DivaSetCallProperties(DivaCallHandle call, uint32_t property,
                                 const void* value, uint32_t size);
DivaResult DivaDial(DivaCallHandle call, const char* number);
DivaResult DivaAnswer(DivaCallHandle call, void* context, uint32_t flags);
DivaResult DivaCloseCall(DivaCallHandle call);
DivaResult DivaEnableEchoCanceller(DivaCallHandle call, uint32_t on);
DivaResult DivaGetCallInfo(DivaCallHandle call, void* info);          /* 852-byte record */
DivaResult DivaReceiveData(DivaCallHandle call, void* buffer, uint32_t size, uint32_t* length);
DivaResult DivaSendData(DivaCallHandle call, const void* data, uint32_t length, uint32_t flags);
DivaResult DivaClearDTMFBuffer(DivaCallHandle call);
DivaResult DivaSendDTMF(DivaCallHandle call, const char* digits);
DivaResult DivaSendVoiceFile(DivaCallHandle call, const char* file_name,
                             uint32_t continuous, uint32_t format);
DivaResult DivaStopSendingVoiceFile(DivaCallHandle call);
DivaResult DivaReportDTMF(DivaCallHandle call, uint32_t on);

#ifdef __cplusplus
}
#endif

#endif
