// Reading VmRSS and VmHWM of /proc/self/status.
#include "memory.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

namespace soak {

// Scans the status file line by line, splitting each into a key and a number; a figure whose key
// never appears stays 0.
memory_figures read_memory() {
  memory_figures m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    fields >> key >> kib;
    if (key == "VmRSS:") m.rss_kib = kib;
    if (key == "VmHWM:") m.peak_kib = kib;
  }
  // Zero means no VmHWM figure was read; Linux gives ru_maxrss in KiB too, so nothing is
  // converted.
  if (m.peak_kib == 0) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) m.peak_kib = static_cast<uint64_t>(usage.ru_maxrss);
  }
  return m;
}

}  // namespace soak
