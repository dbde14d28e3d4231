// Clocks and statistics of the audio benchmark.
//
// ticks() is the cheapest clock there is on this machine (the time-stamp
// counter on x86-64, steady_clock elsewhere); calibrate() finds how many
// nanoseconds one tick is, against steady_clock, once at start-up. Every
// figure of the benchmark, the wall time of a run, the time inside each
// call and each call's latency, is taken with it, so that the clock's own
// cost is the same in every path.
#ifndef VX_DIVA_BENCH_AUDIO_TIMING_H
#define VX_DIVA_BENCH_AUDIO_TIMING_H

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace audio_bench {

inline uint64_t ticks() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

inline void cpu_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// CPU time this thread has used, in ns (time it was not running does not
// count, unlike ticks()). A system call: for spans, not for single calls.
double thread_cpu_ns();

// Measures the tick against steady_clock for about 50 ms.
void calibrate();
// Nanoseconds per tick, once calibrate() has run.
double ns_per_tick();
inline double to_ns(uint64_t t) { return double(t) * ns_per_tick(); }
// A tick count as whole nanoseconds, saturated to 32 bits (latency samples).
uint32_t sample_ns(uint64_t t);

double median(std::vector<double> values);
// The smallest sample that at least q of the samples do not exceed.
uint32_t percentile(std::vector<uint32_t>& samples, double q);

}  // namespace audio_bench

#endif
