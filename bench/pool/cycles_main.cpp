// Runs one of the cycles of cycles.cpp n times, for callgrind:
//   valgrind --tool=callgrind --toggle-collect='vx_cycles_*' pool_cycles owned N
// Instructions per block in steady state: the collected totals of two runs
// with different N, their difference ÷ the difference of the N (the first
// blocks' warm-up cancels out).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void vx_cycles_owned(uint32_t n);

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pool_cycles owned N\n");
    return 2;
  }
  const uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  void (*run)(uint32_t) = nullptr;
  if (std::strcmp(argv[1], "owned") == 0) run = vx_cycles_owned;
  if (run == nullptr || n == 0) {
    std::fprintf(stderr, "pool_cycles: unknown cycle %s, or N 0\n", argv[1]);
    return 2;
  }
  run(n);
  std::printf("%s: %u blocks\n", argv[1], n);
  return 0;
}
