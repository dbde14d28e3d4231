// Exact counts per block beside the times: how many instructions, and how
// many atomic read-modify-writes, the module's outgoing audio path executes
// per block with one writer. Unlike the times they are the same from run to
// run and on a busy machine.
//
// The counting is count_per_block.py's (its path is built in): it runs this
// program's one-thread cell of --quick under callgrind and reads the
// disassembly; count_exactly() runs it once the measurements are over and
// keeps the two figures for the summary (report.h), which judges them.
#ifndef VX_DIVA_BENCH_AUDIO_COUNTS_H
#define VX_DIVA_BENCH_AUDIO_COUNTS_H

#include <cstdint>
#include <string>

namespace audio_bench {

struct exact_counts {
  bool done = false;
  std::string skipped;        // why not, when not done
  uint64_t blocks = 0;        // blocks of the cell counted (write_audio calls)
  double instructions = 0;    // per block, the board's calls included
  double board_instructions = 0;  // per block, inside the board's calls
  double atomic_rmw = 0;      // per block
  double seconds = 0;         // how long the count took
};
extern exact_counts counts;

// Runs count_per_block.py on this program, or finds why not: --no-counts,
// --quick (what the script itself runs, with --no-counts besides), running
// under valgrind already, the script, python3, valgrind or objdump missing,
// or the script failing. Never throws for any of these.
void count_exactly();

}  // namespace audio_bench

#endif
