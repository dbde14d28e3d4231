// What the audio benchmark found, and the summary it prints: every figure
// raw and with the board's own cost subtracted, each thread's busy time per
// block, and every target with its verdict (met or missed), the exact counts
// per block of counts.h last.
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

// The paths of one configuration, in the order they take turns. The first
// latency_paths are the ones with writes of their own (latency runs).
enum path_id {
  ours,          // the module
  forecast,      // the module's new building blocks composed (paths.h)
  baseline,
  floor_ref,
  limit_ref,
  board_alone,   // subtracted from the references and the forecast
  board_events,  // subtracted from ours
  path_count
};
constexpr int latency_paths = 5;
extern const char* const path_names[path_count];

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
  // Blocks measured and heap allocations inside the calls, for ours and
  // for the forecast.
  uint64_t blocks[2] = {0, 0};
  long allocations[2] = {0, 0};

  // The board's own share of path q: the board and its events for ours, the
  // board alone for the others.
  int board_of(int q) const { return q == ours ? board_events : board_alone; }
  // With the board's own share taken out.
  double net(int q) const { return p[q].ns - p[board_of(q)].ns; }
  double busy_net(int q) const { return p[q].busy() - p[board_of(q)].busy(); }
  double writer_busy_net(int q) const { return p[q].writer_busy - p[board_of(q)].writer_busy; }
  double board_busy_net(int q) const { return p[q].board_busy - p[board_of(q)].board_busy; }
  double board_cpu_net(int q) const { return p[q].board_cpu - p[board_of(q)].board_cpu; }
  double ours_net() const { return net(ours); }
};
extern std::vector<config_result> results;

struct latency_result {
  config cfg;
  bool done = false;
  // Percentiles in ns of: [path][0] the write call, [path][1] the
  // data-available call; paths ours .. limit_ref.
  uint32_t p50[latency_paths][2] = {}, p99[latency_paths][2] = {},
           p999[latency_paths][2] = {};
  std::size_t samples[latency_paths][2] = {};
};
extern latency_result latency;

void print_summary();

}  // namespace audio_bench

#endif
