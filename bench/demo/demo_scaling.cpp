// PURPOSE: how the demo scales with the length of its run. Runs
//          vx_diva_demo (virtual time, 4 line devices of 120 channels) at
//          each number of offered calls, one process each, and prints the
//          wall time per call and the peak resident memory, then the ratio
//          of the largest run to the smallest for both. A run whose cost
//          grows with its length (a report read per poll, records kept for
//          every call) shows as a ratio far from 1.
//          Exit status: 0 both ratios within --bound (wall time per call
//          and peak memory, largest run over smallest), 1 one is not or a
//          run failed, 2 bad options.
// USAGE:   demo_scaling [--calls N,N,...] [--bound B] [--timeout S]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

extern char** environ;

namespace {

struct run_figures {
  bool ok = false;
  double wall_s = 0;
  double peak_mib = 0;
};

// One run of the demo with --calls calls; its standard output thrown away.
run_figures run_demo(uint32_t calls, double timeout_s) {
  std::vector<std::string> args = {VX_DIVA_DEMO_PATH, "--no-progress", "--devices", "4",
                                   "--channels",      "120",           "--calls",   std::to_string(calls),
                                   "--timeout",       std::to_string(timeout_s)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  run_figures f;
  if (spawned != 0) return f;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return f;
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> counts = {1000, 10000, 100000};
  double bound = 2.0;
  double timeout_s = 600;
  CLI::App app("demo_scaling: the demo at growing numbers of calls; wall time per call and peak memory");
  app.add_option("--calls", counts, "offered calls of each run (1 to 100000)")
      ->delimiter(',')
      ->check(CLI::Range(1u, 100000u))
      ->capture_default_str();
  app.add_option("--bound", bound, "largest run over smallest, for both figures, counted as flat")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--timeout", timeout_s, "each run's --timeout (real seconds)")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (counts.size() < 2) {
    std::fprintf(stderr, "demo_scaling: --calls needs two runs at least\n");
    return 2;
  }

  std::printf("%10s %10s %14s %12s %16s\n", "calls", "wall s", "wall us/call", "peak MiB", "peak KiB/call");
  std::vector<run_figures> runs;
  for (const uint32_t calls : counts) {
    const run_figures f = run_demo(calls, timeout_s);
    if (!f.ok) {
      std::fprintf(stderr, "demo_scaling: the demo at %u calls failed (exit status not 0)\n", calls);
      return 1;
    }
    std::printf("%10u %10.2f %14.1f %12.1f %16.2f\n", calls, f.wall_s, 1e6 * f.wall_s / calls, f.peak_mib,
                1024.0 * f.peak_mib / calls);
    runs.push_back(f);
  }
  const double wall_ratio = (runs.back().wall_s / counts.back()) / (runs.front().wall_s / counts.front());
  const double memory_ratio = runs.back().peak_mib / runs.front().peak_mib;
  const double growth_bytes = (runs.back().peak_mib - runs.front().peak_mib) * 1024.0 * 1024.0 /
                              static_cast<double>(counts.back() - counts.front());
  std::printf("largest / smallest run: wall time per call %.2f, peak memory %.2f (bound %.1f)\n", wall_ratio,
              memory_ratio, bound);
  std::printf("memory added per further call: %.0f bytes\n", growth_bytes);
  const bool flat = wall_ratio <= bound && memory_ratio <= bound;
  std::printf("%s\n", flat ? "flat: the run's cost per call does not grow with its length"
                           : "NOT flat: the cost per call grows with the run's length");
  return flat ? 0 : 1;
}
