// Control interface of the simulated board SDK (libdssdk).
//
// The simulator defines the 21 board operations of board/dssdk.h. Tests,
// examples and benchmarks drive it through the functions below, which are not
// board operations and which vx_diva never calls.
//
// Scripted mode: every board operation is recorded in an ordered log with
// the arguments that matter, returns the next programmed result for its
// operation (0 when none is programmed), and has its handles tracked so that
// a test can see every breach of the board contract (a call handle closed
// twice or used after closing, DivaTerminate while still registered, ...).
//
// In both modes a breach is refused as a board refuses it: the operation
// returns 1 (or the non-zero result programmed for it), has no effect, and
// is listed in violations(). Breaches: a call handle that is unknown
// (invented, application memory), not a call, or closed; an app that is not
// registered; a null output pointer, text or callback; DivaRegister,
// DivaGetNumLineDevices or DivaGetLineDeviceInfo before DivaInitialize, and
// DivaInitialize while started; a line-device or call-information record of
// the wrong size (or not zeroed); a call property the board does not know
// (1, 2, 113, 114, 115), or one without a 32-bit value; an empty number; no
// digits or a character that is no DTMF digit; a send longer than the block
// registered. A null call handle (what the module passes for a channel that
// holds no call) is refused with 1 but not listed: it names no call.
// DivaTerminate is accepted at any time (before a start, twice), listing an
// app still registered. The live mode adds the line's own checks
// (dssdk_live.h).
// Events reach the module only when a test fires them, synchronously on the
// test's thread, exactly as the board's event thread would deliver them.
//
// Calling any function here that programs the simulator (reset,
// set_logging, set_results, set_line_devices, set_call_info_cause, set_hook,
// offer_call, queue_receive, queue_receive_misreported, set_receive_auto, set_hold_sent, confirm_sent,
// fire, and set_quiet of dssdk_quiet.h) selects the scripted mode for the rest of the process. A program that
// calls none of them gets the live mode instead: a board with its own event
// thread, set up by a scenario (sim/dssdk_live.h). The other functions only
// look, and work in both modes.
//
// Every function here, and every board operation, is thread-safe. The
// simulator's own lock is never held while it calls out (the event callback,
// a hook).
#ifndef VX_DIVA_SIM_DSSDK_SIM_H
#define VX_DIVA_SIM_DSSDK_SIM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../board/dssdk.h"

namespace dssdk_sim {

// One line device as DivaGetLineDeviceInfo reports it.
struct line_device {
  uint32_t channels = 0;    // word at offset 4 of the record
  uint32_t usable = 1;      // word at offset 32; 0 marks the device unusable
  DivaResult result = 0;    // result of DivaGetLineDeviceInfo for this device
};

// One board operation as it was called. Which fields an operation fills:
//   handle   the app or call handle argument; for DivaRegister and
//            DivaCreateCall, the handle stored for the caller (null if none)
//   context  the context given to DivaRegister, DivaCreateCall, DivaAnswer
//   args     the numeric arguments, in the order describe() prints them
//   text     the number, digits or file name; for DivaSendData the bytes sent
//   result   what the operation returned
struct board_call {
  std::string op;
  void* handle = nullptr;
  void* context = nullptr;
  std::vector<uint32_t> args;
  std::string text;
  DivaResult result = 0;
  void* app = nullptr;  // DivaCreateCall: the app handle it was given
};

// The log line of one call, with handles by name and the args in order:
//   DivaInitialize()                        DivaTerminate()
//   DivaRegister(app1, 4, 0, 0, 640)        DivaUnregister(app1)
//   DivaGetNumLineDevices(2)                 (the count stored)
//   DivaGetLineDeviceInfo(1, 64)             (device, first word of the record)
//   DivaListen(app1, 4294967295, 0, 0)
//   DivaCreateCall(app1, call1)              (app, the call stored)
//   DivaSetCallProperties(call1, 113, 5, 4)  (property, *value, size)
//   DivaDial(call1, "123")                   DivaAnswer(call1, 0)
//   DivaCloseCall(call1)                     DivaEnableEchoCanceller(call1, 1)
//   DivaGetCallInfo(call1, 852)              (first word of the record)
//   DivaReceiveData(call1, 640, 160)         (size, the length stored)
//   DivaSendData(call1, 160, 0)              (length, flags)
//   DivaClearDTMFBuffer(call1)               DivaSendDTMF(call1, "12#")
//   DivaSendVoiceFile(call1, "a.wav", 1, 7)  DivaStopSendingVoiceFile(call1)
//   DivaReportDTMF(call1, 0)
// A null handle prints as "null", a handle the simulator never made as "?".
std::string describe(const board_call& call);

// Forgets everything: log, programmed results, hooks, line devices, call
// information, handles, registrations, violations, receive queues; logging
// back on. Handle numbering starts again at app1 and call1.
void reset();

// --- the log -------------------------------------------------------------
// With logging off (benchmarks) nothing is appended to the log; handles and
// violations are still tracked.
void set_logging(bool on);
std::vector<board_call> log();
std::vector<std::string> ops();  // describe() of every entry, in order
std::size_t log_size();
std::vector<std::string> ops_since(std::size_t mark);  // entries from index mark
void clear_log();

// --- programmed behaviour -----------------------------------------------
// The next results of operation op (its name, e.g. "DivaDial"), one per
// call, in order; once used up the operation returns 0 again. Replaces any
// results still programmed for op.
void set_results(const std::string& op, std::vector<DivaResult> results);

// The line devices: their number is what DivaGetNumLineDevices stores;
// device d (from 1) is devices[d - 1]. Default: none.
void set_line_devices(std::vector<line_device> devices);

// The word DivaGetCallInfo writes at offset 580 of the record (default 0).
void set_call_info_cause(uint32_t word);

// Runs fn inside every later call of operation op, on the calling thread,
// after the call was logged and before it returns, with the simulator's lock
// free (so fn may call board operations and module operations). An empty fn
// removes the hook.
void set_hook(const std::string& op, std::function<void(const board_call&)> fn);

// --- calls and audio --------------------------------------------------------
// A new open call handle, as the board would bring it with event 0. Not
// logged; it must be closed like any other call.
void* offer_call();

// Blocks waiting at the board for DivaReceiveData on call: count blocks of
// length bytes each, all with the given bytes (length at most 640).
void queue_receive(void* call, const void* data, uint32_t length, uint32_t count = 1);
// A board that misreports: as queue_receive, but DivaReceiveData stores
// `reported` as the length of each of these blocks (any value, also beyond
// the size it was asked for), while it writes only the block's own bytes
// (no more than the size asked for).
void queue_receive_misreported(void* call, const void* data, uint32_t length, uint32_t reported,
                               uint32_t count = 1);
std::size_t receive_waiting(void* call);

// Benchmarks: when length is non-zero, every DivaReceiveData on a call with
// no queued block receives one block of that many bytes instead of none.
void set_receive_auto(uint32_t length);

// Blocks at the board. With holding on, every block a successful
// DivaSendData was given stays "in flight" for its call, together with a copy
// of its bytes, until confirm_sent() confirms it or DivaCloseCall closes the
// call; the board may read that memory until then. When a block is let go
// of, or at check_in_flight(), its memory must still hold the bytes it was
// sent with; otherwise a violation is recorded:
//   "DivaSendData: block 3 of call1 changed at the board before it was sent"
// Off by default; reset() turns it off and forgets every block.
void set_hold_sent(bool on);
std::size_t in_flight(void* call);  // blocks of call at the board now
// The oldest block of call is confirmed (as event 12 reports to the module):
// checked and forgotten. False when call has none.
bool confirm_sent(void* call);
// Checks every block still in flight, keeping them.
void check_in_flight();

// --- events -------------------------------------------------------------
// Calls the registered event callback with the registered context, on this
// thread, and returns once it has returned. False (and nothing called) when
// no callback is registered.
bool fire(int32_t event, void* object, uint32_t parameter = 0);

// --- handles and the board contract ----------------------------------------
std::string name(void* handle);        // "app1", "call3", "null" or "?"
std::size_t open_calls();              // calls made or offered and not closed
std::size_t close_count(void* call);   // how often DivaCloseCall got call
std::size_t registrations();           // successful DivaRegister calls
std::size_t unregistrations();         // DivaUnregister calls of a registered app
bool registered();                     // some app handle is registered now
std::size_t terminations();            // DivaTerminate calls
std::size_t initializations();         // DivaInitialize calls

// Every breach of the board contract seen since reset, in order, e.g.
//   "DivaCloseCall: call3 already closed"
//   "DivaSendData: call3 used after close"
//   "DivaTerminate: app1 still registered"
//   "DivaSendData: data of call3 changed before the call returned"
// Empty when the module kept the contract.
std::vector<std::string> violations();

}  // namespace dssdk_sim

#endif
