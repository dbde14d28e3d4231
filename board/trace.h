// The module's opt-in trace: one line for every board call (operation,
// handle, the arguments that matter, result) and every board event (number,
// object, parameter, and which channel it reached), each with the time since
// the trace started and the number of the thread that made it.
//
// Off unless the environment variable VX_DIVA_TRACE names a file when the
// engine is initialized: the module then appends to that file from then on,
// for the rest of the process. Otherwise the module writes nothing at all.
// When off, a traced call costs one relaxed atomic load and a branch.
//
// Lines look like this:
//   0.000213 t1 DivaRegister(app=0x5561e3f0, mode=4, block_size=640) -> 0
//   0.051920 t2 event 11 object=0x7f3a10 parameter=0 -> channel 3
//
// Concurrency: any thread may write lines at once; each line is formatted on
// the writer's stack and handed to the file in one write, which stdio makes
// indivisible, so lines never interleave. The file, once open, stays open
// to the end of the process, so a writer never finds it closed under it.
#ifndef VX_DIVA_BOARD_TRACE_H
#define VX_DIVA_BOARD_TRACE_H

#include <atomic>
#include <cstdio>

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
// file and none is being written yet. A file that cannot be opened leaves the
// trace off.
void start_from_environment() noexcept;

// Any thread, only while on(): one line, printf style, after the time and
// thread number.
void line(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

namespace testing {
// Tests only, with no board call or event running: writes to path from now
// on (null stops and closes the trace).
void redirect(const char* path) noexcept;
}  // namespace testing

}  // namespace trace
}  // namespace board
}  // namespace virelo

#endif
