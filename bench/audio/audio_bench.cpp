// What one outgoing audio block costs on the module's path, next to
// hand-written references and the board's own share, measured in the same
// process:
//
//   ours          channel::write_audio on writer threads; on the board thread
//                 event 11 (data available, one block received) delivered to
//                 the module's event callback, and event 12 (data sent) for a
//                 block handed to the board at least two rounds earlier.
//   forecast      not the module's path: the module's building blocks for
//                 one owner per block (cache make, lock-free send queue, a
//                 chain at the board) composed as the channel is to use them,
//                 the same board calls as the references (paths.h).
//   baseline      malloc + copy + std::mutex + std::deque per channel, the
//                 same board calls (paths.h).
//   floor         a single-producer single-consumer ring of block slots per
//                 channel, the same board calls (paths.h).
//   limit         a single-producer ring of buffer pointers each way per
//                 channel and one copy into a recycled 64-byte-aligned
//                 buffer, the same board calls (paths.h).
//   board         those board calls alone: subtracted from the references
//                 and the forecast.
//   board+events  those board calls from inside two events delivered through
//                 a function pointer: subtracted from ours.
//
// The board is the simulator's quiet mode by default (sim/dssdk_quiet.h), so
// that what is measured is the code above it. The driver (driver.h) runs one
// board thread and W writer threads; the paths take turns (ours, baseline,
// forecast, baseline, floor, limit, board, board+events, ours, ...) and each figure is the median of
// the repetitions. Beside the cost per block, each thread adds up the time it
// spends inside the paths' calls: the busy CPU per block.
//
// Configurations: writers 1, 2, 4, 8 (capped at the usable CPUs less one);
// 120 and 480 channels; 0 and 100,000 buffers of the pool held lent
// elsewhere. Also: latency runs (every write and every data-available call
// timed on its own, not used for the costs), one-thread runs (the board
// thread writes too: no cache line moves between cores), and the heap
// allocations made inside our own calls after warm-up (expected 0). Before
// anything is measured, a short run of each path on the scripted board with
// its log on checks that every block is handed to the board exactly once.
//
// Google Benchmark is the harness: one benchmark per configuration, whose
// reported time is ours per block (for the latency runs: write_audio p99).
// The summary after it (report.h) prints the figures and every target with
// met or missed. No figure decides the exit status.
//
// Times are noisy on a shared machine; counts are not. Once the timed runs
// are over, count_per_block.py runs this program's one-thread cell of
// --quick under callgrind (a few seconds), and the summary ends with the
// module's instructions and atomic read-modify-writes per block, each
// judged against its target (counts.h). Without python3, valgrind or
// objdump on PATH, under valgrind, with --quick (what the script runs) or
// --no-counts, one line says the counts were skipped and why.
//
// Run: audio_bench --help
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/dssdk_quiet.h"
#include "sim/dssdk_sim.h"

#include "counts.h"
#include "driver.h"
#include "options.h"
#include "paths.h"
#include "report.h"
#include "timing.h"

namespace audio_bench {
namespace {

std::string config_name(const char* prefix, const config& c) {
  return std::string(prefix) + "/writers:" + std::to_string(c.writers) +
         "/channels:" + std::to_string(c.channels) + "/extra:" + std::to_string(c.extra);
}

run_shape shape_of(const config& c, bool timed) {
  return run_shape{c.channels, c.writers, opts.warm, opts.measured, timed};
}

// Every path of one configuration, made for the open engine's endpoints.
struct paths {
  explicit paths(const std::vector<endpoint>& e)
      : module(e), predicted(e), base(e), floor(e), limit(e), board_only(e), board_ev(e) {}
  module_path module;
  forecast_path predicted;
  baseline_path base;
  floor_path floor;
  limit_path limit;
  board_path board_only;
  board_events_path board_ev;

  // One run of path p. Heap allocations are counted in ours and the
  // forecast.
  run_figures run(int p, const std::vector<endpoint>& e, const run_shape& s) {
    switch (p) {
      case ours: return run_once<module_path, true>(module, e, s);
      case forecast: return run_once<forecast_path, true>(predicted, e, s);
      case baseline: return run_once<baseline_path, false>(base, e, s);
      case floor_ref: return run_once<floor_path, false>(floor, e, s);
      case limit_ref: return run_once<limit_path, false>(limit, e, s);
      case board_alone: return run_once<board_path, false>(board_only, e, s);
      default: return run_once<board_events_path, false>(board_ev, e, s);
    }
  }
};

void measure_config(benchmark::State& state, config cfg) {
  for (auto _ : state) {
    const bool fresh = board.open(cfg.channels);
    const std::vector<endpoint>& endpoints = board.endpoints();
    lent_buffers extra(cfg.extra);
    // The extra buffers took the pool's idle ones: grown again to the peak.
    if (cfg.extra != 0) module_board::grow_pool(cfg.channels);
    paths all(endpoints);
    const run_shape shape = shape_of(cfg, false);
    // A new engine, and the first runs of the process, find memory and
    // caches cold: one run of each path that is not counted. It also takes
    // the module's one-time allocations when the check did not: the first
    // write_audio of the process makes the buffer cache, with its reserve
    // of empty magazines, and the list of the threads that use it. Nothing
    // in ours allocates after that.
    if (fresh)
      for (int p = 0; p < path_count; ++p) all.run(p, endpoints, shape);

    std::vector<double> ns[path_count], wb[path_count], bb[path_count], bc[path_count];
    config_result r;
    r.cfg = cfg;
    for (unsigned rep = 0; rep < opts.reps; ++rep) {
      for (int p = 0; p < path_count; ++p) {
        const run_figures f = all.run(p, endpoints, shape);
        ns[p].push_back(f.ns_per_block);
        wb[p].push_back(f.writer_busy_ns / double(f.blocks));
        bb[p].push_back(f.board_busy_ns / double(f.blocks));
        bc[p].push_back(f.board_cpu_ns / double(f.blocks));
        if (p == ours || p == forecast) {
          r.blocks[p == forecast] += f.blocks;
          r.allocations[p == forecast] += f.allocations;
        }
      }
    }
    extra.give_back();  // to the pool before the next configuration

    for (int p = 0; p < path_count; ++p) {
      r.p[p].ns = median(ns[p]);
      r.p[p].writer_busy = median(wb[p]);
      r.p[p].board_busy = median(bb[p]);
      r.p[p].board_cpu = median(bc[p]);
    }
    r.ours_min = *std::min_element(ns[ours].begin(), ns[ours].end());
    r.ours_max = *std::max_element(ns[ours].begin(), ns[ours].end());
    results.push_back(r);

    state.SetIterationTime(r.p[ours].ns * 1e-9);
    state.counters["ours_net_ns"] = r.ours_net();
    state.counters["ours/base_net"] = r.ours_net() / r.net(baseline);
    state.counters["ours/floor_net"] = r.ours_net() / r.net(floor_ref);
    state.counters["ours/limit_net"] = r.ours_net() / r.net(limit_ref);
    state.counters["busy_net_ns"] = r.busy_net(ours);
    state.counters["allocs/block"] = double(r.allocations[0]) / double(r.blocks[0]);
  }
}

// Every write and every data-available call timed on its own, in runs that
// are not used for the costs per block.
void measure_latency(benchmark::State& state, config cfg) {
  for (auto _ : state) {
    const bool fresh = board.open(cfg.channels);
    const std::vector<endpoint>& endpoints = board.endpoints();
    paths all(endpoints);
    const run_shape shape = shape_of(cfg, true);
    if (fresh)
      for (int p = 0; p < latency_paths; ++p) all.run(p, endpoints, shape_of(cfg, false));

    std::vector<uint32_t> samples[latency_paths][2];
    for (unsigned rep = 0; rep < opts.latency_reps; ++rep) {
      for (int p = 0; p < latency_paths; ++p) {
        run_figures run = all.run(p, endpoints, shape);
        samples[p][0].insert(samples[p][0].end(), run.write_ns.begin(), run.write_ns.end());
        samples[p][1].insert(samples[p][1].end(), run.event_ns.begin(), run.event_ns.end());
      }
    }
    latency.cfg = cfg;
    latency.done = true;
    for (int p = 0; p < latency_paths; ++p) {
      for (int k = 0; k < 2; ++k) {
        latency.samples[p][k] = samples[p][k].size();
        latency.p50[p][k] = percentile(samples[p][k], 0.50);
        latency.p99[p][k] = percentile(samples[p][k], 0.99);
        latency.p999[p][k] = percentile(samples[p][k], 0.999);
      }
    }
    state.SetIterationTime(double(latency.p99[0][0]) * 1e-9);
    state.counters["write_p50_ns"] = latency.p50[0][0];
    state.counters["write_p99_ns"] = latency.p99[0][0];
    state.counters["write_p99.9_ns"] = latency.p999[0][0];
    state.counters["event11_p99_ns"] = latency.p99[0][1];
  }
}

// A short run of every path on the scripted board with its log on: each
// block must have been handed to the board exactly once, with two receives
// per block (the second finds nothing), and the board contract kept.
void check_paths() {
  const bool quiet = opts.quiet_board;
  opts.quiet_board = false;
  dssdk_sim::set_quiet(false);
  board.open(120);
  const std::vector<endpoint>& endpoints = board.endpoints();
  const run_shape shape{8, std::min(2u, opts.max_writers), 2, 20, false};
  const uint64_t blocks = uint64_t(shape.channels) * (shape.warm + shape.measured);
  const char* const* names = path_names;

  paths all(endpoints);
  for (int p = 0; p < path_count; ++p) {
    dssdk_sim::clear_log();
    dssdk_sim::set_logging(true);
    all.run(p, endpoints, shape);
    dssdk_sim::set_logging(false);
    uint64_t sends = 0, receives = 0, received = 0, wrong_length = 0;
    for (const dssdk_sim::board_call& entry : dssdk_sim::log()) {
      if (entry.op == "DivaSendData") {
        ++sends;
        if (entry.args.empty() || entry.args[0] != block_bytes) ++wrong_length;
      } else if (entry.op == "DivaReceiveData") {
        ++receives;
        if (entry.args.size() > 1 && entry.args[1] != 0) ++received;
      }
    }
    dssdk_sim::clear_log();
    const bool ok = sends == blocks && received == blocks && receives == 2 * blocks &&
                    wrong_length == 0 && dssdk_sim::violations().empty();
    std::printf("check %-12s %llu blocks: %llu sent, %llu received, %llu receive calls, "
                "%zu contract breaches: %s\n",
                names[p], (unsigned long long)blocks, (unsigned long long)sends,
                (unsigned long long)received, (unsigned long long)receives,
                dssdk_sim::violations().size(), ok ? "ok" : "WRONG");
    if (!ok)
      throw std::runtime_error(std::string("the ") + names[p] +
                               " path did not move every block once");
  }
  std::fflush(stdout);
  board.close();  // the measurements start on an engine of their own
  opts.quiet_board = quiet;
  dssdk_sim::set_quiet(quiet);
}

void register_benchmarks() {
  auto add = [](const char* prefix, config cfg, void (*fn)(benchmark::State&, config)) {
    benchmark::RegisterBenchmark(config_name(prefix, cfg).c_str(), fn, cfg)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
  };
  const unsigned top = opts.max_writers;
  if (opts.quick) {
    const config small{std::min(2u, top), 120, 0};
    add("audio", small, measure_config);
    add("audio_latency", small, measure_latency);
    add("audio_one_thread", config{0, 120, 0}, measure_config);
    return;
  }
  // Writers 1, 2, 4, 8, each capped; the same count is not measured twice.
  std::vector<unsigned> writer_counts;
  for (unsigned w : {1u, 2u, 4u, 8u}) {
    const unsigned capped = std::min(w, top);
    if (std::find(writer_counts.begin(), writer_counts.end(), capped) == writer_counts.end())
      writer_counts.push_back(capped);
  }
  // Every configuration without extra buffers comes before the first that
  // lends 100,000: the pool never gives memory back, and the figures without
  // extra buffers are meant for a pool that has not grown that far.
  for (unsigned extra : {0u, 100000u}) {
    for (unsigned channels : {120u, 480u}) {
      if (extra != 0 && channels != 480) continue;
      for (unsigned writers : writer_counts)
        add("audio", config{writers, channels, extra}, measure_config);
      if (extra == 0 && channels == 480) {
        add("audio_latency", config{writer_counts.back(), 480, 0}, measure_latency);
        add("audio_one_thread", config{0, 480, 0}, measure_config);
      }
    }
  }
}

}  // namespace
}  // namespace audio_bench

int main(int argc, char** argv) {
  using namespace audio_bench;
  const int status = parse_options(argc, argv);
  if (status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  pin_to(0);  // the board thread
  calibrate();
  for (uint32_t i = 0; i < block_bytes; ++i) incoming_block[i] = static_cast<uint8_t>(i);
  try {
    if (opts.check) check_paths();
    dssdk_sim::set_quiet(opts.quiet_board);
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!results.empty() || latency.done) count_exactly();
    print_summary();
    board.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audio_bench: %s\n", e.what());
    board.close();
    return 1;
  }
  dssdk_sim::set_quiet(false);
  return 0;
}
