// The module's opt-in trace: one line for every board call (operation,
// handle, the arguments that matter, result) and every board event (number,
// name, object, parameter, and which channel it reached), each with the time
// since the trace started and the number of the thread that made it.
//
// Off unless the environment variable VX_DIVA_TRACE names a file when the
// engine is initialized: the module then appends to that file from then on,
// for the rest of the process. Otherwise the module writes nothing at all.
// A file that cannot be opened is named on stderr, once, with the reason,
// and the trace stays off. When off, a traced call costs one relaxed atomic
// load and a branch.
//
// Every start of the trace writes a header line first, so that runs
// appended to one file stay apart:
//   # vx_diva trace version=0.1.0 pid=4242 started=2025-06-01T10:00:00.123456Z audio=on
// then lines like these (pointers in hex, 0x0 for null, on every platform):
//   0.000213 t1 DivaRegister(app=0x5561e3f0, mode=4, block_size=640) -> 0
//   0.001169 t1 DivaCreateCall(app=0x10000, context=0x7f3a10, call=0x10010) -> 0
//   0.001204 t1 DivaDial(call=0x10010, number="0302000001") -> 0
//   0.051920 t2 event 4 connected object=0x7f3a10 call=0x10010 parameter=0 -> channel 3
//   0.052001 t2 event 13 dtmf object=0x7f3a10 call=0x10010 parameter=55 digit="7" -> channel 3
//   0.060100 t2 DivaGetCallInfo(call=0x10010, cause=16) -> 0
// A call is named by its handle; DivaCreateCall and DivaAnswer link it to
// its context, which every event of the call but 0 carries as its object
// (event 0's object is the offered call's handle). An event line names the
// call of its object while that call is open. Text longer than the trace
// keeps is marked: number="0123…" (cut, 1000 chars).
//
// When the board library exports dssdk_live_clock (int (double* seconds):
// 1 virtual, 0 real, -1 no board running; any thread, never blocking), the
// lines carry the board's time after the thread number, and a line names
// the kind of clock whenever it changes:
//   0.004113 t2 board=61.000000 board clock=virtual
//   0.004120 t2 board=61.000000 event 5 disconnected object=0x7f3a10 ...
//
// VX_DIVA_TRACE_AUDIO=off leaves out the lines of every audio block
// (DivaReceiveData, DivaSendData, and events 11 and 12 that reached a
// channel; failed calls and ignored events are still written) and writes
// instead, right after a call's DivaCloseCall line, that call's counts:
//   0.109760 t2 counts call=0x10060 context=0x7f3a10 received=70 sent=68
//       data-available=70 data-sent=66   (one line in the file)
//
// Concurrency: any thread may write lines at once; each line is formatted on
// the writer's stack and handed to the file in one write, which stdio makes
// indivisible, so lines never interleave. The file, once open, stays open
// to the end of the process, so a writer never finds it closed under it.
// The per-call record (contexts, counts) has a lock of its own, taken only
// while the trace is on.
#ifndef VX_DIVA_BOARD_TRACE_H
#define VX_DIVA_BOARD_TRACE_H

#include <atomic>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// printf conversion of a pointer passed through trace::hex().
#define VX_DIVA_TRACE_POINTER "0x%" PRIxPTR

namespace virelo {
namespace board {
namespace trace {

extern std::atomic<std::FILE*> sink;

#if defined(VX_DIVA_TRACE_COMPILED_OUT)
// Built with -DVX_DIVA_TRACE=OFF, only to measure what the trace costs
// while off: every traced call compiles to the board call alone.
constexpr bool on() noexcept { return false; }
#else
// Any thread. Relaxed: a writer that sees the file sees it open (it was
// opened before it was stored, and stdio's own lock orders the writes).
inline bool on() noexcept { return sink.load(std::memory_order_relaxed) != nullptr; }
#endif

// Application thread (initialize): starts the trace if VX_DIVA_TRACE names a
// file and none is being written yet. A file that cannot be opened is named
// on stderr with the reason (once for each name) and leaves the trace off.
void start_from_environment() noexcept;

// The pointer as VX_DIVA_TRACE_POINTER prints it.
inline uintptr_t hex(const void* pointer) noexcept { return reinterpret_cast<uintptr_t>(pointer); }

// Any thread, only while on(): one line, printf style, after the time and
// thread number.
void line(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Any thread, only while on(): whether the per-block lines are written
// (VX_DIVA_TRACE_AUDIO is not "off" when the trace started).
bool audio() noexcept;

// Writes text (null: empty) into buffer as a quoted string: at most keep
// characters of it, backslash escapes for quotes, backslashes and bytes
// outside printable ASCII, and when cut, an ellipsis and the full length:
// "0123…" (cut, 1000 chars). Returns buffer; size of 16 + 4 * keep is
// always enough.
const char* quote(char* buffer, std::size_t size, const char* text, std::size_t keep) noexcept;

// Event thread, only while on(): the line of one board event and what the
// dispatcher did with it. outcome is "channel" when the event reached the
// channel channel_index (its place in the table): "-> channel 3"; else why
// not ("ignored: not a call", "closed: no idle channel", ...), with the
// channel concerned if any: "-> ignored: not the channel's call (channel 3)".
// channel_index is -1 when no channel is concerned.
void event(int32_t event, const void* object, uint32_t parameter, const char* outcome,
           long channel_index) noexcept;

// Any thread, only while on(): the per-call record of traced_calls.h.
// call_linked: DivaCreateCall or DivaAnswer gave call this context.
// call_closed: DivaCloseCall(call) returned; writes the counts line when
// the audio lines are off, and forgets the call.
// block_received, block_sent: DivaReceiveData or DivaSendData on call
// succeeded, while the audio lines are off; false when the call is not
// known (its line is then written instead).
void call_linked(const void* call, const void* context) noexcept;
void call_closed(const void* call) noexcept;
bool block_received(const void* call) noexcept;
bool block_sent(const void* call) noexcept;
// Any thread, only while on(): true the first time it is asked for call
// (and every time for a call the trace does not know), so that a refusal
// the board may provoke on every block is written once per call.
bool first_refusal(const void* call) noexcept;

namespace testing {
// Tests only, with no board call or event running: writes to path from now
// on, with or without the audio lines (null stops and closes the trace).
void redirect(const char* path, bool audio = true) noexcept;
}  // namespace testing

}  // namespace trace
}  // namespace board
}  // namespace virelo

#endif
