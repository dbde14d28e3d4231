// The audio benchmark's summary (see report.h): the figures of every path,
// raw and board-subtracted, each thread's busy time per block, and every
// target of DESIGN.md section 4 with its verdict, for the module's path and
// for the forecast of its new building blocks; last, the module's exact
// counts per block (counts.h) against their targets, or the one line that
// says why they were not taken.
#include "report.h"

#include <cstdio>
#include <string>

#include "sim/dssdk_sim.h"

#include "counts.h"
#include "options.h"

namespace audio_bench {

// The tables walk this in stored order, and on a tie the judging functions keep the earlier cell.
// They hold pointers into the vector while they print, so nothing may add to it during a summary.
std::vector<config_result> results;
// Until done is set, the percentiles are only their zero defaults; both readers test the flag
// first, since a zero would otherwise pass every bound.
latency_result latency;
// Indexed by path_id, so the order here must follow that enum; print_latency relies on the first
// latency_paths names being the paths that have writes.
const char* const path_names[path_count] = {"ours",  "forecast", "baseline", "floor",
                                            "limit", "board", "board+events"};

namespace {

// Divided by a busy time per block this gives the channels one core could carry: 20e6 / 400 ns =
// 50,000.
constexpr double block_period_ns = 20e6;  // one 640-byte block every 20 ms

// A denominator at or below this (ns) is swallowed by the noise of the
// subtraction: no ratio is judged on it.
constexpr double noise_ns = 1.0;

// A linear search for the cell with exactly these three values. Null means that combination was
// not measured; the growth functions then leave the pair out instead of judging it.
const config_result* find_result(unsigned writers, unsigned channels, unsigned extra) {
  for (const config_result& r : results) {
    if (r.cfg.writers == writers && r.cfg.channels == channels && r.cfg.extra == extra) return &r;
  }
  return nullptr;
}

std::string cell(const config& c) {
  return "wr " + std::to_string(c.writers) + " ch " + std::to_string(c.channels) + " extra " +
         std::to_string(c.extra);
}

// Prints a decision the caller has already made on the unrounded value. A ratio of 0.8004 against
// a bound of 0.8 is therefore shown as 0.800 and still reads MISSED.
void verdict(const char* what, const std::string& value, const std::string& where,
             const char* goal, bool met) {
  std::printf("  %-40s %12s  %-32s %-20s %s\n", what, value.c_str(), where.c_str(), goal,
              met ? "met" : "MISSED");
}

// Uses the same column widths as verdict(), with the reason in the verdict column, so that a
// target without data counts neither as met nor as missed.
void not_judged(const char* what, const char* why) {
  std::printf("  %-40s %12s  %-32s %-20s %s\n", what, "-", "", "", why);
}

std::string number(double v, int decimals = 3) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// path q ÷ path ref at every cell, board-subtracted: the worst cell decides;
// the raw ratio at that cell is shown beside it.
void ratio_everywhere(const char* what, int q, int ref, double bound, const char* goal) {
  // Starts below any ratio of non-negative costs, so that a cell whose ratio is exactly 0 can
  // still be chosen.
  double worst = -1;
  const config_result* at = nullptr;
  unsigned skipped = 0;
  for (const config_result& r : results) {
    const double den = r.net(ref);
    // Also catches a negative difference, which timing noise can produce. With the reference at
    // 50.0 ns and the board at 49.5 ns, den is 0.5, and dividing by it would mostly magnify the
    // error; the cell is counted as skipped instead.
    if (den <= noise_ns) {
      ++skipped;
      continue;
    }
    const double v = r.net(q) / den;
    if (v > worst) {
      worst = v;
      at = &r;
    }
  }
  if (at == nullptr) return not_judged(what, "n/a (no cell above the noise)");
  // The raw ratio keeps the board's time on both sides, which can hide a difference. With ours 60,
  // board+events 20, baseline 90 and board 10, net is 40 / 80 = 0.5 while raw is 60 / 90 = 0.667.
  // Only the net ratio is judged.
  const double raw = at->p[q].ns / at->p[ref].ns;
  std::string where = "worst: " + cell(at->cfg) + ", raw " + number(raw);
  // Cells left out are named in the line, so a verdict that rests on part of the grid can be told
  // from one that covers it all.
  if (skipped != 0) where += ", " + std::to_string(skipped) + " cells n/a";
  verdict(what, number(worst), where, goal, worst <= bound);
}

// Cost with the most writers ÷ with one, net, for every channel count and
// extra: the worst decides.
void writers_growth(int q) {
  double worst = -1;
  const config_result* at = nullptr;
  double raw = 0;
  for (const config_result& r : results) {
    // One writer is the denominator, and 0 means that the board thread writes, which is a
    // different arrangement; neither can be the numerator.
    if (r.cfg.writers <= 1) continue;
    // The partner must match in channels and extra, so that the writer count is the only thing
    // that differs between the two costs.
    const config_result* one = find_result(1, r.cfg.channels, r.cfg.extra);
    if (one == nullptr || one->net(q) <= noise_ns) continue;
    // Only the largest writer count of each group is the target's.
    bool largest = true;
    // Scans the whole group of equal channels and extra. With 1, 2 and 4 writers measured, the
    // cell with 2 is dropped here and only 4 ÷ 1 is judged.
    for (const config_result& o : results)
      if (o.cfg.channels == r.cfg.channels && o.cfg.extra == r.cfg.extra &&
          o.cfg.writers > r.cfg.writers)
        largest = false;
    if (!largest) continue;
    const double v = r.net(q) / one->net(q);
    if (v > worst) {
      worst = v;
      at = &r;
      // Taken now because the one-writer partner is known only inside this iteration; at alone
      // would not be enough to work it out after the loop.
      raw = r.p[q].ns / one->p[q].ns;
    }
  }
  if (at == nullptr)
    return not_judged("most writers ÷ 1 writer, net", "not measured (writers capped at 1, or quick)");
  // The label is a temporary string, which lives until the whole call has finished, so the pointer
  // from c_str() stays valid while verdict() prints it.
  verdict((std::to_string(at->cfg.writers) + " writers ÷ 1 writer, net").c_str(), number(worst),
          "worst: ch " + std::to_string(at->cfg.channels) + " extra " +
              std::to_string(at->cfg.extra) + ", raw " + number(raw),
          "<= 1.3", worst <= 1.3);
}

// Cost with 100,000 extra buffers lent ÷ with none, net, at every writer
// count measured both ways.
void lent_growth(int q) {
  double worst = -1;
  const config_result* at = nullptr;
  double raw = 0;
  for (const config_result& r : results) {
    // Any non-zero extra is compared with the cell of 0 that has the same writers and channels.
    // The 100,000 in the printed label is fixed text, so it must be changed together with the
    // measured configurations.
    if (r.cfg.extra == 0) continue;
    const config_result* none = find_result(r.cfg.writers, r.cfg.channels, 0);
    if (none == nullptr || none->net(q) <= noise_ns) continue;
    const double v = r.net(q) / none->net(q);
    if (v > worst) {
      worst = v;
      at = &r;
      raw = r.p[q].ns / none->p[q].ns;
    }
  }
  if (at == nullptr) return not_judged("100,000 extra lent ÷ 0, net", "not measured (quick run)");
  verdict("100,000 extra lent ÷ 0, net", number(worst),
          "worst: wr " + std::to_string(at->cfg.writers) + " ch " +
              std::to_string(at->cfg.channels) + ", raw " + number(raw),
          "<= 1.5", worst <= 1.5);
}

// Busy CPU per block on both sides (writers and board thread), net, at
// every cell.
void busy_everywhere(int q) {
  double worst = -1;
  const config_result* at = nullptr;
  for (const config_result& r : results) {
    // An absolute time, not a ratio, so there is no small denominator to guard against and no
    // noise cut is applied.
    const double v = r.busy_net(q);
    if (v > worst) {
      worst = v;
      at = &r;
    }
  }
  if (at == nullptr) return;
  verdict("busy CPU per block, both sides, net", number(worst, 1) + " ns",
          "worst: " + cell(at->cfg) + " (wr " + number(at->writer_busy_net(q), 1) + " + bd " +
              number(at->board_busy_net(q), 1) + ")",
          "<= 400 ns", worst <= 400);
}

// q must be ours or forecast: it indexes the latency arrays, which have rows only for the first
// latency_paths paths, and it selects one of the two allocation slots below. The bounds are the
// same for both.
void targets_of(int q) {
  std::printf("\n=== Targets (DESIGN.md section 4) for %s ===\n",
              q == ours ? "ours: the module's path"
                        : "forecast: the module's new building blocks composed (not the module's path)");
  std::printf("  %-40s %12s  %-32s %-20s %s\n", "", "value", "", "bound", "verdict");
  ratio_everywhere("÷ baseline, net, every cell", q, baseline, 0.8, "<= 0.8 (aim 0.5)");
  ratio_everywhere("÷ floor, net, every cell", q, floor_ref, 4.0, "<= 4 (aim 3)");
  ratio_everywhere("÷ limit, net, every cell", q, limit_ref, 3.0, "<= 3");
  writers_growth(q);
  lent_growth(q);
  // Index [q][0] is the write call; the data-available percentiles in [q][1] are printed by
  // print_latency() but have no target here.
  if (latency.done) {
    const std::string where = "wr " + std::to_string(latency.cfg.writers) + " ch " +
                              std::to_string(latency.cfg.channels);
    verdict("write p99", std::to_string(latency.p99[q][0]) + " ns", where,
            "<= 600 ns (aim 500)", latency.p99[q][0] <= 600);
    verdict("write p99.9", std::to_string(latency.p999[q][0]) + " ns", where, "<= 2000 ns",
            latency.p999[q][0] <= 2000);
  } else {
    not_judged("write p99 and p99.9", "not measured");
  }
  busy_everywhere(q);
  // Starts at 0 rather than -1, so with no cells, or none with a positive net time, it stays 0 and
  // the test below skips the division.
  const double per_block_worst = [&] {
    double w = 0;
    for (const config_result& r : results) w = r.busy_net(q) > w ? r.busy_net(q) : w;
    return w;
  }();
  if (per_block_worst > 0)
    std::printf("  (channels per core at 20 ms blocks, worst cell: %.0f; the target's 400 ns is "
                "50,000)\n",
                block_period_ns / per_block_worst);
  uint64_t blocks = 0;
  long allocations = 0;
  for (const config_result& r : results) {
    // The comparison serves as the index: false is slot 0, ours, and true is slot 1, forecast. Any
    // other path would silently read the figures of ours.
    blocks += r.blocks[q == forecast];
    allocations += r.allocations[q == forecast];
  }
  // Without blocks there is no quotient to print. The verdict tests the total, not the rounded
  // quotient: 3 allocations in 10,000,000 blocks print as 0.000 and still miss the target.
  if (blocks != 0) {
    verdict("heap allocations per block", number(double(allocations) / double(blocks)),
            std::to_string(allocations) + " in " + std::to_string(blocks) + " blocks", "0",
            allocations == 0);
  }
}

void print_costs() {
  std::printf("\n=== Outgoing audio path: ns per block, median of %u interleaved runs of each "
              "path; board %s ===\n",
              opts.reps, opts.quiet_board ? "quiet" : "scripted");
  std::printf("hardware threads %u; writers capped at %u; %u warm-up + %u measured blocks per "
              "channel per run; writers at most 8 blocks ahead; threads %s\n",
              opts.hardware, opts.max_writers, opts.warm, opts.measured,
              opts.pin ? "pinned, one CPU each" : "placed by the scheduler");
  std::printf("net = with the board's share subtracted (board alone for the references and the "
              "forecast, board and its two events for ours); fcast = the forecast\n");
  std::printf("\n%3s %4s %6s | %7s %7s %7s %7s %7s %6s %6s | %7s %7s %7s %7s %7s | %9s\n", "wr",
              "ch", "extra", "ours", "fcast", "base", "floor", "limit", "board", "b+ev", "ours-n",
              "fcast-n", "base-n", "floor-n", "limit-n", "ours rng");
  for (const config_result& r : results) {
    std::printf("%3u %4u %6u | %7.1f %7.1f %7.1f %7.1f %7.1f %6.1f %6.1f | %7.1f %7.1f %7.1f "
                "%7.1f %7.1f | %4.0f-%-4.0f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, r.p[ours].ns, r.p[forecast].ns,
                r.p[baseline].ns, r.p[floor_ref].ns, r.p[limit_ref].ns, r.p[board_alone].ns,
                r.p[board_events].ns, r.net(ours), r.net(forecast), r.net(baseline),
                r.net(floor_ref), r.net(limit_ref), r.ours_min, r.ours_max);
  }

  std::printf("\nRatios, raw / net (board-subtracted)\n");
  std::printf("%3s %4s %6s | %15s %15s %15s | %15s %15s %15s\n", "wr", "ch", "extra",
              "ours÷base", "ours÷floor", "ours÷limit", "fcast÷base", "fcast÷floor",
              "fcast÷limit");
  // Both forms are 15 characters wide for ratios below 100, to fit the %15s columns. When the net
  // denominator is within the noise, the raw ratio is still shown and only the net half becomes
  // n/a.
  auto pair = [](const config_result& r, int q, int ref) {
    char text[32];
    const double den = r.net(ref);
    if (den <= noise_ns) {
      std::snprintf(text, sizeof text, "%6.3f /    n/a", r.p[q].ns / r.p[ref].ns);
    } else {
      std::snprintf(text, sizeof text, "%6.3f / %6.3f", r.p[q].ns / r.p[ref].ns, r.net(q) / den);
    }
    return std::string(text);
  };
  for (const config_result& r : results) {
    std::printf("%3u %4u %6u | %15s %15s %15s | %15s %15s %15s\n", r.cfg.writers, r.cfg.channels,
                r.cfg.extra, pair(r, ours, baseline).c_str(), pair(r, ours, floor_ref).c_str(),
                pair(r, ours, limit_ref).c_str(), pair(r, forecast, baseline).c_str(),
                pair(r, forecast, floor_ref).c_str(), pair(r, forecast, limit_ref).c_str());
  }

  std::printf("\nBusy time per block, ns: each thread's time inside the path's calls, writers "
              "(added up) + board thread; wr 0: the board thread writes too\n");
  std::printf("%3s %4s %6s | %13s %13s %13s %13s %13s %11s %11s | %13s %13s | %8s\n", "wr", "ch",
              "extra", "ours", "fcast", "base", "floor", "limit", "board", "b+ev",
              "ours-n wr+bd", "fcast-n wr+bd", "ch/core");
  for (const config_result& r : results) {
    auto both = [&](int q) {
      char text[32];
      std::snprintf(text, sizeof text, "%5.1f+%-6.1f", r.p[q].writer_busy, r.p[q].board_busy);
      return std::string(text);
    };
    // Writers and board thread are subtracted separately, so noise can make either part negative.
    // Their sum is busy_net(), the figure that the 400 ns target judges.
    auto both_net = [&](int q) {
      char text[32];
      std::snprintf(text, sizeof text, "%5.1f+%-6.1f", r.writer_busy_net(q), r.board_busy_net(q));
      return std::string(text);
    };
    // The channels-per-core column shows 0 when the net time is not positive, which means no
    // figure, not no capacity.
    const double net = r.busy_net(ours);
    std::printf("%3u %4u %6u | %13s %13s %13s %13s %13s %11s %11s | %13s %13s | %8.0f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, both(ours).c_str(), both(forecast).c_str(),
                both(baseline).c_str(), both(floor_ref).c_str(), both(limit_ref).c_str(),
                both(board_alone).c_str(), both(board_events).c_str(), both_net(ours).c_str(),
                both_net(forecast).c_str(), net > 0 ? block_period_ns / net : 0.0);
  }
}

// For information only: no target uses board_cpu.
void print_board_cpu() {
  std::printf("\nBoard thread's CPU time per block, ns, over the whole measured part (its own loop "
              "included; time it was not running left out, unlike the busy times above)\n");
  std::printf("%3s %4s %6s | %7s %7s %7s %7s %7s %7s %7s | %8s %8s\n", "wr", "ch", "extra", "ours",
              "fcast", "base", "floor", "limit", "board", "b+ev", "ours-n", "fcast-n");
  for (const config_result& r : results) {
    std::printf("%3u %4u %6u | %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f | %8.1f %8.1f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, r.p[ours].board_cpu,
                r.p[forecast].board_cpu, r.p[baseline].board_cpu, r.p[floor_ref].board_cpu,
                r.p[limit_ref].board_cpu, r.p[board_alone].board_cpu, r.p[board_events].board_cpu,
                r.board_cpu_net(ours), r.board_cpu_net(forecast));
  }
}

void print_latency() {
  if (!latency.done) return;
  // The sample counts given are those of ours alone; the other paths' counts are not printed.
  std::printf("\nLatency with writers %u, channels %u (%zu timed writes, %zu timed events of "
              "ours), ns p50 / p99 / p99.9:\n",
              latency.cfg.writers, latency.cfg.channels, latency.samples[0][0],
              latency.samples[0][1]);
  // Stops before the two board paths, for which the percentile arrays have no rows.
  for (int p = 0; p < latency_paths; ++p) {
    std::printf("  %-8s write %6u / %6u / %6u    data-available %6u / %6u / %6u\n", path_names[p],
                latency.p50[p][0], latency.p99[p][0], latency.p999[p][0], latency.p50[p][1],
                latency.p99[p][1], latency.p999[p][1]);
  }
}

// Instructions and atomic read-modify-writes per block of the module's path
// with one writer, counted exactly (counts.h): the same on every run, where
// the times above move with the machine's load.
void print_counts() {
  // The reason for skipping replaces the whole section, so neither count target gets a verdict
  // line.
  if (!counts.done) {
    std::printf("\nexact counts per block skipped: %s\n", counts.skipped.c_str());
    return;
  }
  std::printf("\n=== Exact counts per block for ours (count_per_block.py: callgrind on the "
              "one-thread cell of --quick) ===\n");
  std::printf("inside write_audio and the module's event callback; wr 0 ch 120, board quiet\n");
  std::printf("  %-40s %12s  %-32s %-20s %s\n", "", "value", "", "bound", "verdict");
  char where[64];
  std::snprintf(where, sizeof where, "%llu blocks, counted in %.1f s",
                (unsigned long long)counts.blocks, counts.seconds);
  std::printf("  %-40s %12s  %s\n", "instructions per block, board calls in",
              number(counts.instructions, 1).c_str(), where);
  std::printf("  %-40s %12s  %s\n", "  of them inside the board's calls",
              number(counts.board_instructions, 1).c_str(), "the quiet board's own cost");
  // The bound applies to the module alone: 900 instructions in all with 350 inside the board's
  // calls leave 550, which meets 600.
  const double own = counts.instructions - counts.board_instructions;
  verdict("module instructions per block, 1 writer", number(own, 1), "the board's calls taken out",
          "<= 600", own <= 600);
  verdict("module atomic RMWs per block, 1 writer", number(counts.atomic_rmw, 2),
          "lock prefix, or xchg with memory", "<= 8", counts.atomic_rmw <= 8);
}

}  // namespace

// Call it once the measurements are complete, since it only reads the shared results. With nothing
// measured it prints nothing at all, not even the exact counts; with latency alone the cell tables
// come out as headings without rows.
void print_summary() {
  if (results.empty() && !latency.done) return;
  print_costs();
  print_board_cpu();
  print_latency();
  targets_of(ours);
  targets_of(forecast);
  // A plain figure without a verdict, read after all the measuring, so it covers the breaches
  // recorded up to this point.
  std::printf("  board contract breaches %zu\n", dssdk_sim::violations().size());
  print_counts();
}

}  // namespace audio_bench
