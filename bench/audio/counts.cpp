// The exact counts per block (counts.h): count_per_block.py run on this very
// program, and its key=value lines read back.
#include "counts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

#include "options.h"

// Set by CMake to the script beside this file.
#ifndef VX_DIVA_COUNT_PER_BLOCK
#define VX_DIVA_COUNT_PER_BLOCK ""
#endif

namespace audio_bench {

exact_counts counts;

#if defined(_WIN32)

void count_exactly() { counts.skipped = "valgrind's callgrind does not run on Windows"; }

#else

namespace {

// This program's file, as the kernel knows it (argv[0] may be relative, or
// a name found on PATH).
std::string this_program() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Why counting makes no sense in this run or cannot be done here; empty
// when it can.
std::string reason_to_skip(const std::string& script) {
  if (!opts.counts) return "--no-counts";
  // The script counts a --quick run of this program (and passes --no-counts
  // too): a quick run that counted would run the script inside itself.
  if (opts.quick) return "--quick (the count runs audio_bench --quick under callgrind itself)";
  // Valgrind loads its preload objects into the program it runs.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr)
    return "running under valgrind";
  if (script.empty()) return "the path of count_per_block.py was not built in";
  if (access(script.c_str(), R_OK) != 0) return script + " not found";
  // A missing valgrind or objdump the script itself reports.
  return std::string();
}

}  // namespace

void count_exactly() {
  const std::string script = VX_DIVA_COUNT_PER_BLOCK;
  counts.skipped = reason_to_skip(script);
  if (!counts.skipped.empty()) return;
  const std::string self = this_program();
  if (self.empty()) {
    counts.skipped = "this program's path could not be read from /proc/self/exe";
    return;
  }

  // The child inherits this thread's CPUs: all of the process's, as when
  // audio_bench is started by hand, not the one the board thread was pinned
  // to. The measurements are over.
  unpin();
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  // python3 from PATH, with no shell between: the script's standard output
  // comes back through a pipe, its standard error goes where ours does.
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    counts.skipped = std::string("no pipe for count_per_block.py: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&files, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&files, pipe_ends[1]);
  std::string args[] = {"python3", script, "--keys", self};
  char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "python3", &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    counts.skipped = std::string("python3 could not be started: ") + std::strerror(spawned);
    return;
  }
  FILE* out = fdopen(pipe_ends[0], "r");
  if (out == nullptr) {
    close(pipe_ends[0]);
    (void)waitpid(child, nullptr, 0);
    counts.skipped = "count_per_block.py's output could not be read";
    return;
  }
  bool have_blocks = false, have_instructions = false, have_atomics = false;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    unsigned long long blocks = 0;
    double value = 0;
    if (std::sscanf(line, "blocks=%llu", &blocks) == 1) {
      counts.blocks = blocks;
      have_blocks = true;
    } else if (std::sscanf(line, "board_instructions_per_block=%lf", &value) == 1) {
      counts.board_instructions = value;
    } else if (std::sscanf(line, "instructions_per_block=%lf", &value) == 1) {
      counts.instructions = value;
      have_instructions = true;
    } else if (std::sscanf(line, "atomic_rmw_per_block=%lf", &value) == 1) {
      counts.atomic_rmw = value;
      have_atomics = true;
    }
  }
  std::fclose(out);
  int status = 0;
  if (waitpid(child, &status, 0) != child) status = -1;
  counts.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    counts.skipped = "count_per_block.py failed (" +
                     (status != -1 && WIFEXITED(status)
                          ? "exit status " + std::to_string(WEXITSTATUS(status))
                          : std::string("did not exit normally")) +
                     "; its message, if any, is above)";
    return;
  }
  if (!have_blocks || !have_instructions || !have_atomics) {
    counts.skipped = "count_per_block.py printed no counts";
    return;
  }
  counts.done = true;
}

#endif

}  // namespace audio_bench
