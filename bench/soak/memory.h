// The process's memory as the kernel sees it.
#ifndef VX_DIVA_BENCH_SOAK_MEMORY_H
#define VX_DIVA_BENCH_SOAK_MEMORY_H

#include <cstdint>

namespace soak {

struct memory_figures {
  uint64_t rss_kib = 0;   // resident now (VmRSS)
  uint64_t peak_kib = 0;  // highest resident so far (VmHWM)
};

// From /proc/self/status; the peak falls back to getrusage's ru_maxrss
// when the file lacks it. Any thread.
memory_figures read_memory();

}  // namespace soak

#endif
