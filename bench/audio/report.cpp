// The audio benchmark's summary (see report.h).
#include "report.h"

#include <cstdio>

#include "sim/dssdk_sim.h"

#include "options.h"

namespace audio_bench {

std::vector<config_result> results;
latency_result latency;

namespace {

constexpr double block_period_ns = 20e6;  // one 640-byte block every 20 ms

const config_result* find_result(unsigned writers, unsigned channels, unsigned extra) {
  for (const config_result& r : results) {
    if (r.cfg.writers == writers && r.cfg.channels == channels && r.cfg.extra == extra) return &r;
  }
  return nullptr;
}

void target(const char* what, double value, const char* unit, bool met, const char* goal) {
  std::printf("  %-44s %10.3f %-3s %-22s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

// A ratio of two net figures; with a denominator that the noise of the
// subtraction swallows, there is no ratio to judge.
void net_ratio(const char* what, double num, double den, double goal_value, const char* goal) {
  if (den <= 1.0) {
    std::printf("  %-44s %10s     %-22s n/a (denominator %.1f ns: below the noise)\n", what, "-",
                goal, den);
    return;
  }
  target(what, num / den, "", num / den <= goal_value, goal);
}

void print_costs() {
  std::printf("\n=== Outgoing audio path: ns per block, median of %u interleaved runs of each "
              "path; board %s ===\n",
              opts.reps, opts.quiet_board ? "quiet" : "scripted");
  std::printf("hardware threads %u; writers capped at %u; %u warm-up + %u measured blocks per "
              "channel per run; writers at most 8 blocks ahead; threads %s\n",
              opts.hardware, opts.max_writers, opts.warm, opts.measured,
              opts.pin ? "pinned, one CPU each" : "placed by the scheduler");
  std::printf("net = with the board's share subtracted (board alone for the references, board "
              "and its two events for ours)\n");
  std::printf("\n%3s %4s %6s | %7s %7s %7s %6s %6s | %7s %7s %7s | %8s %8s | %8s %8s | %9s\n",
              "wr", "ch", "extra", "ours", "base", "floor", "board", "b+ev", "ours-n", "base-n",
              "floor-n", "o/b raw", "o/b net", "o/f raw", "o/f net", "ours rng");
  for (const config_result& r : results) {
    std::printf("%3u %4u %6u | %7.1f %7.1f %7.1f %6.1f %6.1f | %7.1f %7.1f %7.1f | %8.3f %8.3f | "
                "%8.3f %8.3f | %4.0f-%-4.0f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, r.p[ours].ns, r.p[baseline].ns,
                r.p[floor_ref].ns, r.p[board_alone].ns, r.p[board_events].ns, r.ours_net(),
                r.baseline_net(), r.floor_net(), r.p[ours].ns / r.p[baseline].ns,
                r.ours_net() / r.baseline_net(), r.p[ours].ns / r.p[floor_ref].ns,
                r.ours_net() / r.floor_net(), r.ours_min, r.ours_max);
  }

  std::printf("\nBusy time per block, ns: each thread's time inside the path's calls (writers "
              "added up; wr 0: the board thread writes too)\n");
  std::printf("%3s %4s %6s | %13s | %13s | %13s | %11s | %11s | %7s %7s %7s | %8s\n", "wr",
              "ch", "extra", "ours wr+bd", "base wr+bd", "floor wr+bd", "board wr+bd",
              "b+ev wr+bd", "ours-n", "base-n", "floor-n", "ch/core");
  for (const config_result& r : results) {
    const double net = r.ours_busy_net();
    std::printf("%3u %4u %6u | %6.1f+%-6.1f | %6.1f+%-6.1f | %6.1f+%-6.1f | %5.1f+%-5.1f | "
                "%5.1f+%-5.1f | %7.1f %7.1f %7.1f | %8.0f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, r.p[ours].writer_busy,
                r.p[ours].board_busy, r.p[baseline].writer_busy, r.p[baseline].board_busy,
                r.p[floor_ref].writer_busy, r.p[floor_ref].board_busy,
                r.p[board_alone].writer_busy, r.p[board_alone].board_busy,
                r.p[board_events].writer_busy, r.p[board_events].board_busy, net,
                r.baseline_busy_net(), r.floor_busy_net(), net > 0 ? block_period_ns / net : 0.0);
  }
}

void print_board_cpu() {
  std::printf("\nBoard thread's CPU time per block, ns, over the whole measured part (its own loop "
              "included; time it was not running left out, unlike the busy times above)\n");
  std::printf("%3s %4s %6s | %7s %7s %7s %7s %7s | %8s\n", "wr", "ch", "extra", "ours", "base",
              "floor", "board", "b+ev", "ours-n");
  for (const config_result& r : results) {
    std::printf("%3u %4u %6u | %7.1f %7.1f %7.1f %7.1f %7.1f | %8.1f\n", r.cfg.writers,
                r.cfg.channels, r.cfg.extra, r.p[ours].board_cpu, r.p[baseline].board_cpu,
                r.p[floor_ref].board_cpu, r.p[board_alone].board_cpu, r.p[board_events].board_cpu,
                r.ours_board_cpu_net());
  }
}

void print_latency() {
  if (!latency.done) return;
  std::printf("\nLatency with writers %u, channels %u (%zu timed writes, %zu timed events of "
              "ours), ns p50 / p99 / p99.9:\n",
              latency.cfg.writers, latency.cfg.channels, latency.samples[0][0],
              latency.samples[0][1]);
  const char* names[3] = {"ours", "baseline", "floor"};
  for (int p = 0; p < 3; ++p) {
    std::printf("  %-8s write %6u / %6u / %6u    data-available %6u / %6u / %6u\n", names[p],
                latency.p50[p][0], latency.p99[p][0], latency.p999[p][0], latency.p50[p][1],
                latency.p99[p][1], latency.p999[p][1]);
  }
}

void print_targets() {
  const unsigned top = opts.max_writers;
  const config_result* head = find_result(top, 480, 0);
  if (head == nullptr && !results.empty()) head = &results.front();
  std::printf("\n=== Targets ===\n");
  if (head != nullptr) {
    const config_result& h = *head;
    std::printf("headline: writers %u, channels %u, extra lent %u; ours %.1f ns per block, net "
                "%.1f (baseline net %.1f, floor net %.1f)\n",
                h.cfg.writers, h.cfg.channels, h.cfg.extra, h.p[ours].ns, h.ours_net(),
                h.baseline_net(), h.floor_net());
    std::printf("  (raw: ours ÷ baseline %.3f, ours ÷ floor %.3f)\n",
                h.p[ours].ns / h.p[baseline].ns, h.p[ours].ns / h.p[floor_ref].ns);
    net_ratio("ours ÷ baseline, net", h.ours_net(), h.baseline_net(), 1.0, "<= 1 (aim 0.5)");
    net_ratio("ours ÷ floor, net", h.ours_net(), h.floor_net(), 4.0, "<= 4 (aim 3)");
    std::printf("  (the same by busy time, net: ours ÷ baseline %.3f, ours ÷ floor %.3f)\n",
                h.ours_busy_net() / h.baseline_busy_net(), h.ours_busy_net() / h.floor_busy_net());
    const double busy = h.ours_busy_net();
    target("module's busy CPU per block, net", busy, "ns", busy <= 600, "<= 600");
    const double per_core = busy > 0 ? block_period_ns / busy : 0;
    target("channels per core at 20 ms blocks", per_core, "", per_core >= 30000, ">= 30000");
    const config_result* single = find_result(1, h.cfg.channels, h.cfg.extra);
    if (single != nullptr && h.cfg.writers != 1) {
      std::printf("  (raw %u writers ÷ 1: %.3f)\n", h.cfg.writers, h.p[ours].ns / single->p[ours].ns);
      net_ratio("writers ÷ 1 writer, net", h.ours_net(), single->ours_net(), 1.5, "<= 1.5");
    } else {
      std::printf("  writers ÷ 1 writer: not measured (writers capped at 1, or quick run)\n");
    }
    const config_result* lent = find_result(h.cfg.writers, h.cfg.channels, 100000);
    if (lent != nullptr) {
      std::printf("  (raw 100,000 lent ÷ 0: %.3f)\n", lent->p[ours].ns / h.p[ours].ns);
      net_ratio("100,000 extra lent ÷ 0, net", lent->ours_net(), h.ours_net(), 1.5, "<= 1.5");
    } else {
      std::printf("  100,000 extra lent ÷ 0: not measured (quick run)\n");
    }
  }
  if (latency.done) {
    target("write_audio p99", latency.p99[0][0], "ns", latency.p99[0][0] <= 1000, "<= 1000");
    target("write_audio p99.9", latency.p999[0][0], "ns", latency.p999[0][0] <= 5000, "<= 5000");
  }
  uint64_t blocks = 0;
  long allocations = 0;
  for (const config_result& r : results) {
    blocks += r.ours_blocks;
    allocations += r.ours_allocations;
  }
  if (blocks != 0) {
    const double per_block = double(allocations) / double(blocks);
    target("heap allocations per block", per_block, "", allocations == 0, "0");
    std::printf("  (%ld in %llu measured blocks of ours)\n", allocations,
                (unsigned long long)blocks);
  }
  std::printf("  board contract breaches %zu\n", dssdk_sim::violations().size());
}

}  // namespace

void print_summary() {
  if (results.empty() && !latency.done) return;
  print_costs();
  print_board_cpu();
  print_latency();
  print_targets();
}

}  // namespace audio_bench
