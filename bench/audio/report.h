// What the audio benchmark found, and the summary it prints: every figure
// raw and with the board's own cost subtracted, each thread's busy time per
// block, and every target with its verdict (met or missed).
#ifndef VX_DIVA_BENCH_AUDIO_REPORT_H
#define VX_DIVA_BENCH_AUDIO_REPORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_bench {

struct config {
  unsigned writers;  // 0: the board thread makes the writes itself
  unsigned channels;
  unsigned extra;    // buffers of the pool held lent elsewhere during the runs
};

// The paths of one configuration, in the order they take turns.
enum path_id { ours, baseline, floor_ref, board_alone, board_events, path_count };

struct path_figures {
  double ns = 0;           // wall time per block, median of the runs
  double writer_busy = 0;  // writers' time inside write, per block, median
  double board_busy = 0;   // board thread's time inside its calls, per block
  double board_cpu = 0;    // board thread's CPU time per block, whole loop
  double busy() const { return writer_busy + board_busy; }
};

struct config_result {
  config cfg;
  path_figures p[path_count];
  double ours_min = 0, ours_max = 0;
  uint64_t ours_blocks = 0;
  long ours_allocations = 0;

  // With the board's own share taken out: the board alone for the
  // references, the board and its events for ours.
  double ours_net() const { return p[ours].ns - p[board_events].ns; }
  double baseline_net() const { return p[baseline].ns - p[board_alone].ns; }
  double floor_net() const { return p[floor_ref].ns - p[board_alone].ns; }
  double ours_busy_net() const { return p[ours].busy() - p[board_events].busy(); }
  double ours_board_cpu_net() const { return p[ours].board_cpu - p[board_events].board_cpu; }
  double baseline_busy_net() const { return p[baseline].busy() - p[board_alone].busy(); }
  double floor_busy_net() const { return p[floor_ref].busy() - p[board_alone].busy(); }
};
extern std::vector<config_result> results;

struct latency_result {
  config cfg;
  bool done = false;
  // Percentiles in ns of: [path][0] the write call, [path][1] the
  // data-available call; paths ours, baseline, floor.
  uint32_t p50[3][2] = {}, p99[3][2] = {}, p999[3][2] = {};
  std::size_t samples[3][2] = {};
};
extern latency_result latency;

void print_summary();

}  // namespace audio_bench

#endif
