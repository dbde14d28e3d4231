// The audio benchmark's options (see options.h).
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace audio_bench {

// Turns the command line into the run's settings and places threads on CPUs accordingly.
// parse_options reads the environment and argv into opts, hands the remaining arguments on, and
// records in allowed_cpus the CPUs the calling thread may use; pin_to and unpin later read both
// without a lock. It therefore has to run once, before any thread is pinned or started that uses
// them.
settings opts;

namespace {

// Hardware threads this process may run on: hardware_concurrency, or fewer
// when the process is confined to fewer (taskset, a CI runner's CPU set),
// since every thread of a run spins rather than sleeps.
unsigned usable_cpus() {
  // May be 0 when the library cannot tell; the affinity count below then stands in, or 1 as a last
  // resort.
  unsigned count = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
    // The smaller figure wins: 16 hardware threads under a taskset of 4 give 4.
    if (allowed != 0 && (count == 0 || allowed < count)) count = allowed;
  }
#endif
  return count == 0 ? 1 : count;
}

// Ascending CPU numbers, not necessarily contiguous. Stays empty off Linux or when the affinity
// query fails, and pin_to and unpin then do nothing.
std::vector<int> allowed_cpus;

}  // namespace

void pin_to(unsigned n) {
#if defined(__linux__)
  if (!opts.pin || allowed_cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // With CPUs 2, 3 and 6 allowed, n = 4 gives index 4 % 3 = 1, so CPU 3.
  CPU_SET(allowed_cpus[n % allowed_cpus.size()], &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#else
  (void)n;
#endif
}

void unpin() {
#if defined(__linux__)
  if (allowed_cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : allowed_cpus) CPU_SET(cpu, &set);
  (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
#endif
}

int parse_options(int& argc, char** argv) {
  CLI::App app{
      "What one outgoing audio block costs on the module's path (write_audio, data "
      "available, data sent), beside hand-written references and the board alone, "
      "measured in the same run. Options not listed here go to Google Benchmark "
      "(--benchmark_filter=..., --benchmark_format=...).",
      "audio_bench"};
  // Without this, parse would throw on the --benchmark_ flags instead of leaving them in
  // remaining().
  app.allow_extras();
  const char* env = std::getenv("VX_DIVA_AUDIO_BENCH_QUICK");
  // Set before parsing, so the variable holds unless the command line says otherwise. Unset, empty
  // and "0" all leave quick mode off.
  if (env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0) opts.quick = true;

  // 0 means not given: the ranges below start at 1, so no accepted value can be mistaken for it.
  unsigned reps = 0, blocks = 0, warm = 0, writers = 0;
  std::string board = "quiet";
  app.add_flag("--quick", opts.quick,
               "one small configuration (also VX_DIVA_AUDIO_BENCH_QUICK=1)");
  bool no_check = false, no_pin = false, no_counts = false;
  app.add_flag("--no-pin", no_pin,
               "let the scheduler place the threads (default: the board thread on the first "
               "usable CPU, writer w on the (w + 2)-th)");
  app.add_flag("--no-check", no_check,
               "skip the check that every path moves every block once (for profilers, "
               "under which the check's spinning threads take long)");
  app.add_flag("--no-counts", no_counts,
               "skip the exact counts per block at the end (module instructions and atomic "
               "read-modify-writes, from count_per_block.py under callgrind; a few seconds)");
  app.add_option("--reps", reps, "runs of each path per configuration (default 3)")
      ->check(CLI::Range(1u, 1000u));
  app.add_option("--blocks", blocks, "measured blocks per channel per run (default 200)")
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--warm", warm, "warm-up blocks per channel per run (default 30)")
      ->check(CLI::Range(1u, 1000000u));
  app.add_option("--max-writers", writers,
                 "most writer threads (default 8, capped at the usable CPUs less one)")
      ->check(CLI::Range(1u, 64u));
  app.add_option("--board", board,
                 "quiet: the simulator's audio operations cost next to nothing (default); "
                 "scripted: they lock, check and copy as in the tests")
      ->check(CLI::IsMember({"quiet", "scripted"}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e);
    return 0;
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // What CLI11 left over must be Google Benchmark's; anything else is a
  // mistake on the command line.
  std::vector<std::string> rest = app.remaining();
  for (const std::string& arg : rest) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (arg.rfind("--benchmark_", 0) != 0) {
      std::fprintf(stderr, "audio_bench: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  // Handed on in their order; the strings live as long as the program.
  static std::vector<std::string> kept;
  // argv will point into these strings, so kept must not change afterwards.
  kept = rest;
  argc = 1;
  for (std::string& arg : kept) argv[argc++] = &arg[0];
  // argv keeps its terminating null pointer; argv[0] was left as it stood.
  argv[argc] = nullptr;

  opts.quiet_board = board == "quiet";
  opts.check = !no_check;
  opts.pin = !no_pin;
  opts.counts = !no_counts;
  if (opts.quick) {
    opts.warm = 20;
    opts.measured = 100;
    opts.latency_reps = 1;
  }
  // Explicit numbers come after the quick preset and override it: --quick --blocks 500 measures
  // 500 blocks but still warms up with 20.
  if (reps != 0) opts.reps = reps;
  if (blocks != 0) opts.measured = blocks;
  if (warm != 0) opts.warm = warm;
  opts.hardware = usable_cpus();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) allowed_cpus.push_back(cpu);
  }
#endif
  const unsigned cap = writers != 0 ? writers : 8u;
  // One CPU is left for the board thread: 4 usable CPUs and the default cap of 8 give 3 writers. A
  // single CPU still gives 1.
  opts.max_writers = std::max(1u, std::min(cap, opts.hardware > 1 ? opts.hardware - 1 : 1u));
  return -1;
}

}  // namespace audio_bench
