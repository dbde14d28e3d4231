// A watchdog for runs that must not stop making progress: when the deadline
// set by the run passes, it prints what the run was doing and every thread's
// stack (through gdb, when it can attach) and aborts the process, so that a
// deadlock fails the run instead of hanging it.
//
// Concurrency: arm() and disarm() may be called from any thread; the
// watchdog's own thread only reads the deadline and the note, under a mutex.
#ifndef VX_DIVA_TESTS_SUPPORT_WATCHDOG_H
#define VX_DIVA_TESTS_SUPPORT_WATCHDOG_H

#include <atomic>
#include <cstdint>
#include <string>

namespace vx_test {
namespace watchdog {

// From now on, the process is aborted unless arm() or disarm() is called
// again within `seconds`. `doing` says what is running, for the report.
void arm(double seconds, const std::string& doing);
void disarm();

// The calling thread watches a run until `running` drops to 0: the
// watchdog is armed for `seconds` again whenever `progress` moved since the
// last look (every 50 ms), and disarmed at the end. Both counters are
// written by the run's threads; read here with acquire loads.
void watch_progress(const std::atomic<uint64_t>& progress, const std::atomic<int>& running, double seconds,
                    const std::string& doing);

// Prints every thread's stack of this process to stderr (gdb -batch -p),
// or a line saying why it cannot.
void print_all_stacks();

}  // namespace watchdog
}  // namespace vx_test

#endif
