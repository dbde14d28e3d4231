// The audio benchmark's own options, parsed with CLI11. Whatever CLI11 does
// not know is left for Google Benchmark (its --benchmark_* flags).
#ifndef VX_DIVA_BENCH_AUDIO_OPTIONS_H
#define VX_DIVA_BENCH_AUDIO_OPTIONS_H

namespace audio_bench {

struct settings {
  bool quick = false;
  bool quiet_board = true;    // the simulator's quiet mode (sim/dssdk_quiet.h)
  bool check = true;          // the log-on check of the paths before measuring
  bool pin = true;            // each thread on a CPU of its own (pin_to below)
  bool counts = true;         // the exact counts per block (counts.h) after the times
  unsigned reps = 3;          // repetitions of each path per configuration
  unsigned warm = 30;         // blocks per channel before the measured part
  unsigned measured = 200;    // blocks per channel that are measured
  unsigned latency_reps = 2;  // timed runs of each path for the latency figures
  unsigned hardware = 1;      // CPUs this process may run on
  unsigned max_writers = 1;   // 8, capped at hardware threads - 1, at least 1
};
extern settings opts;

// Pins the calling thread to the n-th CPU this process may run on (0: the
// board thread, 1 + w: writer w, wrapping round), when opts.pin is set and
// the platform can; otherwise does nothing.
void pin_to(unsigned n);

// Lets the calling thread run on every CPU this process may run on again,
// as it could before pin_to (a child process inherits the thread's set).
void unpin();

// Fills opts from the command line (and VX_DIVA_AUDIO_BENCH_QUICK) and takes
// its own options out of argv, leaving Google Benchmark's. Returns -1 to go
// on, or the exit status to end with at once: 0 after --help, 2 after a bad
// value or an option nobody knows.
int parse_options(int& argc, char** argv);

}  // namespace audio_bench

#endif
