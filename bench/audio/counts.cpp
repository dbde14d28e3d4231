// The exact counts per block (counts.h): count_per_block.py run on this very
// program, and its key=value lines read back.
#include "counts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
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

// Whether an executable file of that name is in one of PATH's folders.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string folders = path;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty()) folder = ".";  // an empty entry is the current folder
    if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// s as one word for sh, whatever it holds.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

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
  for (const char* tool : {"python3", "valgrind", "objdump"}) {
    if (!on_path(tool)) return std::string(tool) + " not found on PATH";
  }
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
  const std::string command = "python3 " + quoted(script) + " --keys " + quoted(self);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) {
    counts.skipped = "count_per_block.py could not be started";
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
  const int status = pclose(out);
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
