// libFuzzer's entry point: one input, played against the module and the
// scripted board (harness/session.h); any fault aborts, so that libFuzzer
// keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harness/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> faults = vx_fuzz::check_input(data, size);
  if (faults.empty()) return 0;
  for (const std::string& fault : faults) std::fprintf(stderr, "vx_diva fault: %s\n", fault.c_str());
  std::abort();
}
