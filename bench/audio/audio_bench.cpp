// What one outgoing audio block costs on the module's path, next to two
// hand-written references measured in the same process:
//
//   ours      channel::write_audio on writer threads; on the board thread a
//             received block queued at the simulated board and event 11
//             (data available) fired for the channel, and event 12 (data
//             sent) fired for a block handed to the board at least two
//             rounds earlier.
//   baseline  malloc + copy + std::mutex + std::deque per channel, the same
//             board calls (paths.h).
//   floor     a single-producer single-consumer ring of block slots per
//             channel, the same board calls (paths.h).
//
// One board thread (the main thread) and W writer threads; channel c belongs
// to writer c % W. They run free, except that a writer never gets more than
// max_lead blocks ahead of what the board thread has taken from a channel.
// The board thread goes round the channels and, in each round, confirms the
// blocks sent two rounds ago and moves one block on every channel that has
// one. Cost per block = wall time of the run after warm-up ÷ blocks moved in
// that time. The three paths take turns (ours, baseline, floor, ours, ...)
// and each figure is the median of the repetitions.
//
// Beside the sweep (writers 1, 2, 4, 8 capped at the hardware threads less
// one; 120 and 480 channels; 0 and 100,000 buffers of the pool held lent
// elsewhere):
//   - latency runs, not used for the costs, time every write and every
//     data-available call on its own (percentiles of ours and the references);
//   - one-thread runs do the writes on the board thread itself, which shows
//     what the paths cost with no cache line moving between cores;
//   - heap allocations made inside our own calls (write_audio, fire(11),
//     fire(12)) after warm-up are counted (heap_counter.h); expected 0.
// Before anything is measured, a short run of each path with the simulator's
// log on checks that every block is handed to the board exactly once.
//
// Google Benchmark is the harness: one benchmark per configuration, whose
// reported time is ours per block (for the latency runs: write_audio p99) and
// whose counters hold the other figures. The summary after it prints the
// ratios beside their targets. No figure decides an exit status.
//
// Run:   audio_bench [--quick] [--reps=N] [--blocks=N] [Google Benchmark flags]
//        --quick (or VX_DIVA_AUDIO_BENCH_QUICK=1): one small configuration;
//        --reps: runs of each path per configuration (default 3);
//        --blocks: measured blocks per channel per run (default 200).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "exports/vx_telephonic.h"
#include "pool/pool_factory.h"
#include "sim/dssdk_sim.h"
#include "telephonic/channel_imp.h"

#include "support/heap_counter.h"
#include "paths.h"

namespace audio_bench {
namespace {

using clock_type = std::chrono::steady_clock;

// How far a writer may run ahead of the board thread on one channel.
constexpr uint32_t max_lead = 8;
// Blocks a channel's receive ring holds in the module; the whole ring is
// touched once at set-up so that the runs find it resident, as they would in
// a process that has been streaming for a while.
constexpr uint32_t module_receive_ring_blocks = virelo::telephonic::receive_ring_blocks;
// Board-thread record of when each unconfirmed block was sent; more than the
// at most three blocks a channel has unconfirmed.
constexpr uint32_t round_slots = 16;

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// --- settings -----------------------------------------------------------

struct settings {
  bool quick = false;
  unsigned reps = 3;          // repetitions of each path per configuration
  unsigned warm = 30;         // blocks per channel before the measured part
  unsigned measured = 200;    // blocks per channel that are measured
  unsigned latency_reps = 2;  // timed runs of each path for the latency figures
  unsigned hardware = 1;
  unsigned max_writers = 1;   // 8, capped at hardware threads - 1, at least 1
};
settings opts;

// --- the module on the simulated board -------------------------------------

// The received block every data-available event finds waiting at the board.
uint8_t incoming_block[block_bytes];

// The engine with `channels` channels, each holding a dialled call. Only one
// engine exists at a time (the module's engine is a singleton).
class module_board {
 public:
  ~module_board() { close(); }

  // Opens an engine with that many channels unless one is open already;
  // true when it opened a new one.
  bool open(unsigned channels) {
    if (engine_ != nullptr && endpoints_.size() == channels) return false;
    close();
    dssdk_sim::reset();
    dssdk_sim::set_logging(false);  // nothing appended to the log per call
    dssdk_sim::set_line_devices({{channels, 1, 0}});

    struct made_call {
      void* call;
      void* context;
    };
    std::vector<made_call> made;
    dssdk_sim::set_hook("DivaCreateCall", [&made](const dssdk_sim::board_call& entry) {
      made.push_back({entry.handle, entry.context});
    });
    struct hook_off {
      ~hook_off() { dssdk_sim::set_hook("DivaCreateCall", nullptr); }
    } remove_hook;

    engine_ = vx_telephonic_engine_create();
    if (engine_->initialize() != 0) throw std::runtime_error("engine::initialize failed");
    const virelo::telephonic::engine_info* info = engine_->get_info();
    if (info == nullptr || info->channel_count != channels)
      throw std::runtime_error("the engine did not make the channels asked for");
    endpoints_.reserve(channels);
    for (unsigned i = 0; i < channels; ++i) {
      virelo::telephonic::channel* ch = engine_->get_channel(i);
      const std::size_t before = made.size();
      if (ch == nullptr || ch->dial("1") != 0 || made.size() != before + 1)
        throw std::runtime_error("dial failed on channel " + std::to_string(i));
      endpoints_.push_back({ch, made.back().call, made.back().context});
    }
    touch_receive_rings();
    grow_pool(channels);
    return true;
  }

  void close() {
    if (engine_ == nullptr) return;
    vx_telephonic_engine_erase(engine_);
    engine_ = nullptr;
    endpoints_.clear();
  }

  const std::vector<endpoint>& endpoints() const { return endpoints_; }

  // A long-running process has seen its peak number of buffers lent at once
  // long ago; the runs here are too short to be sure of reaching it, so the
  // pool, and the recycled bookkeeping of its references, are grown to the
  // most the benchmark can have lent at once: per channel, max_lead written
  // and not taken, at most three sent and not confirmed, and one in flight;
  // and what the threads' caches of bookkeeping chunks may hold.
  static void grow_pool(unsigned channels);

 private:
  // With nothing queued to send, each data-available event receives exactly
  // one block into the channel's ring and stops; a full turn of the ring
  // brings its memory in, and its index back to where it started.
  void touch_receive_rings() {
    for (const endpoint& e : endpoints_) {
      dssdk_sim::queue_receive(e.call, incoming_block, block_bytes, module_receive_ring_blocks);
      for (uint32_t i = 0; i < module_receive_ring_blocks; ++i)
        dssdk_sim::fire(virelo::board::event_data_available, e.context, 0);
      if (dssdk_sim::receive_waiting(e.call) != 0)
        throw std::runtime_error("the receive ring was not filled as expected");
    }
  }

  virelo::telephonic::engine* engine_ = nullptr;
  std::vector<endpoint> endpoints_;
};

module_board board;

// Buffers of the module's pool held lent outside any channel.
std::vector<virelo::shared_buffer> lend_buffers(unsigned count) {
  std::vector<virelo::shared_buffer> held;
  held.reserve(count);
  virelo::pool<virelo::audio_buffer>* pool = virelo::pool_factory::instance()->get_pool();
  for (unsigned i = 0; i < count; ++i) {
    virelo::audio_buffer* item = pool->create();
    if (item == nullptr) throw std::runtime_error("the pool gave no buffer");
    held.push_back(virelo::make_shared_buffer(pool, item));
  }
  return held;
}

void module_board::grow_pool(unsigned channels) {
  // Beside the buffers in the channels, every thread may keep some dozens of
  // idle bookkeeping chunks in a cache of its own; 128 each is ample.
  (void)lend_buffers(channels * (max_lead + 4) + 128 * (opts.max_writers + 1));
}

// --- one run ----------------------------------------------------------------

struct run_shape {
  unsigned channels;
  unsigned writers;
  unsigned warm;
  unsigned measured;
  bool timed;  // time every write and every data-available call
};

struct run_figures {
  double ns_per_block = 0;
  uint64_t blocks = 0;     // blocks moved in the measured part
  long allocations = 0;    // ours: heap allocations in its measured calls
  std::vector<uint32_t> write_ns;  // timed runs: every measured write
  std::vector<uint32_t> event_ns;  // timed runs: every measured data-available
};

// Per channel, two counters on cache lines of their own: blocks written (by
// the channel's writer) and blocks taken (by the board thread).
struct progress {
  alignas(64) std::atomic<uint32_t> written{0};
  alignas(64) std::atomic<uint32_t> taken{0};
};

// Heap allocations counted on this thread while it lives, on our path only.
template <bool Ours>
class heap_watch {
 public:
  explicit heap_watch(bool steady) noexcept : on_(Ours && steady) {
    if (on_) heap_counter::count_here(true);
  }
  ~heap_watch() {
    if (on_) heap_counter::count_here(false);
  }
  heap_watch(const heap_watch&) = delete;
  heap_watch& operator=(const heap_watch&) = delete;

 private:
  bool on_;
};

inline uint32_t elapsed_ns(clock_type::time_point from, clock_type::time_point to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns < 0 ? 0u : ns > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(ns);
}

template <class Path, bool Ours>
void writer_loop(Path& path, progress* shared, unsigned self, const run_shape& shape,
                 const std::atomic<bool>& go, std::vector<uint32_t>& samples) {
  struct owned {
    unsigned channel;
    uint32_t written;
    uint32_t taken_seen;  // the board thread's count as last read
  };
  std::vector<owned> mine;
  for (unsigned c = self; c < shape.channels; c += shape.writers) mine.push_back({c, 0, 0});
  const uint32_t per_channel = shape.warm + shape.measured;
  if (shape.timed) samples.reserve(mine.size() * shape.measured);

  uint8_t block[block_bytes];
  for (uint32_t i = 0; i < block_bytes; ++i) block[i] = static_cast<uint8_t>(i * 7 + self);

  // A pass writes one block on every channel of this writer that has room.
  // A channel max_lead ahead by the last reading of the board thread's
  // counter has that counter read again; it stays in this core's cache until
  // the board thread next takes a block from the channel.
  uint64_t remaining = uint64_t(mine.size()) * per_channel;
  while (!go.load(std::memory_order_acquire)) cpu_pause();
  while (remaining != 0) {
    bool progressed = false;
    for (owned& m : mine) {
      if (m.written == per_channel) continue;
      if (m.written - m.taken_seen >= max_lead) {
        // acquire: pairs with the board thread's release of taken.
        m.taken_seen = shared[m.channel].taken.load(std::memory_order_acquire);
        if (m.written - m.taken_seen >= max_lead) continue;
      }
      block[0] = static_cast<uint8_t>(m.written);
      const bool steady = m.written >= shape.warm;
      bool queued;
      if (shape.timed && steady) {
        const clock_type::time_point t0 = clock_type::now();
        {
          heap_watch<Ours> watch(true);
          queued = path.write(m.channel, block, static_cast<uint16_t>(block_bytes));
        }
        samples.push_back(elapsed_ns(t0, clock_type::now()));
      } else {
        heap_watch<Ours> watch(steady);
        queued = path.write(m.channel, block, static_cast<uint16_t>(block_bytes));
      }
      if (!queued) continue;  // refused: tried again on the next pass
      ++m.written;
      // release: the block is queued before the board thread counts it.
      shared[m.channel].written.store(m.written, std::memory_order_release);
      --remaining;
      progressed = true;
    }
    if (!progressed) {
      // Every channel of this writer is max_lead ahead: a microsecond for the
      // board thread before the counters are read again, so that polling
      // does not keep pulling its cache lines away.
      const clock_type::time_point until = clock_type::now() + std::chrono::microseconds(1);
      while (clock_type::now() < until) cpu_pause();
    }
  }
}

template <class Path, bool Ours>
run_figures run_once(Path& path, const std::vector<endpoint>& endpoints, const run_shape& shape) {
  if (shape.channels > endpoints.size() || shape.warm == 0 || shape.measured == 0)
    throw std::logic_error("bad run shape");
  const unsigned channels = shape.channels;
  const uint32_t per_channel = shape.warm + shape.measured;
  const uint64_t total = uint64_t(channels) * per_channel;
  const uint64_t warm_total = uint64_t(channels) * shape.warm;

  std::unique_ptr<progress[]> shared(new progress[channels]);
  std::atomic<bool> go{false};
  std::vector<std::vector<uint32_t>> write_samples(shape.writers);
  std::vector<std::thread> writers;
  writers.reserve(shape.writers);
  if (Ours) heap_counter::reset_counted();
  for (unsigned w = 0; w < shape.writers; ++w) {
    writers.emplace_back([&, w] {
      writer_loop<Path, Ours>(path, shared.get(), w, shape, go, write_samples[w]);
    });
  }

  // The board thread's own view of each channel.
  struct board_view {
    uint32_t taken = 0;
    uint32_t confirmed = 0;
    uint32_t ready = 0;  // blocks written and not taken, as last read
    uint32_t sent_round[round_slots];
  };
  std::vector<board_view> view(channels);
  run_figures figures;
  if (shape.timed) figures.event_ns.reserve(uint64_t(channels) * shape.measured);

  uint8_t block[block_bytes];  // writes made on this thread (no writer threads)
  for (uint32_t i = 0; i < block_bytes; ++i) block[i] = static_cast<uint8_t>(i * 7);
  uint64_t taken_total = 0;
  uint64_t confirmed_total = 0;
  uint32_t round = 0;
  clock_type::time_point start{};
  go.store(true, std::memory_order_release);
  while (confirmed_total < total) {
    for (unsigned c = 0; c < channels; ++c) {
      board_view& v = view[c];
      // Data sent: every block handed to the board two rounds ago or more.
      while (v.confirmed != v.taken && v.sent_round[v.confirmed % round_slots] + 2 <= round) {
        {
          heap_watch<Ours> watch(v.confirmed >= shape.warm);
          path.data_sent(c);
        }
        ++v.confirmed;
        ++confirmed_total;
      }
      if (v.taken == per_channel) continue;
      if (shape.writers == 0 && v.ready == 0) {
        // One thread alone: the board thread writes the block itself.
        heap_watch<Ours> watch(v.taken >= shape.warm);
        block[0] = static_cast<uint8_t>(v.taken);
        if (path.write(c, block, static_cast<uint16_t>(block_bytes))) v.ready = 1;
        if (v.ready == 0) continue;
      }
      if (v.ready == 0) {
        // acquire: pairs with the writer's release of written.
        v.ready = shared[c].written.load(std::memory_order_acquire) - v.taken;
        if (v.ready == 0) continue;
      }
      // Data available: one received block waiting for the channel's call.
      dssdk_sim::queue_receive(endpoints[c].call, incoming_block, block_bytes, 1);
      const bool steady = v.taken >= shape.warm;
      if (shape.timed && steady) {
        const clock_type::time_point t0 = clock_type::now();
        {
          heap_watch<Ours> watch(true);
          path.data_available(c);
        }
        figures.event_ns.push_back(elapsed_ns(t0, clock_type::now()));
      } else {
        heap_watch<Ours> watch(steady);
        path.data_available(c);
      }
      v.sent_round[v.taken % round_slots] = round;
      ++v.taken;
      --v.ready;
      // release: pairs with the writer's acquire of taken.
      shared[c].taken.store(v.taken, std::memory_order_release);
      if (++taken_total == warm_total) start = clock_type::now();
    }
    ++round;
  }
  const clock_type::time_point end = clock_type::now();
  for (std::thread& t : writers) t.join();

  figures.blocks = total - warm_total;
  figures.ns_per_block =
      std::chrono::duration<double, std::nano>(end - start).count() / double(figures.blocks);
  if (Ours) figures.allocations = heap_counter::counted();
  for (std::vector<uint32_t>& s : write_samples)
    figures.write_ns.insert(figures.write_ns.end(), s.begin(), s.end());
  return figures;
}

// --- statistics -------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The smallest sample that at least q of the samples do not exceed.
uint32_t percentile(std::vector<uint32_t>& samples, double q) {
  if (samples.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(std::ceil(q * double(samples.size())));
  k = k == 0 ? 0 : k - 1;
  if (k >= samples.size()) k = samples.size() - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k),
                   samples.end());
  return samples[k];
}

// --- configurations and their results ---------------------------------------

struct config {
  unsigned writers;
  unsigned channels;
  unsigned extra;  // buffers of the pool held lent elsewhere during the runs
};

struct config_result {
  config cfg;
  double ours = 0, baseline = 0, floor = 0;  // ns per block, medians
  double ours_min = 0, ours_max = 0;
  uint64_t ours_blocks = 0;
  long ours_allocations = 0;
};
std::vector<config_result> results;

struct latency_result {
  config cfg;
  bool done = false;
  // Percentiles in ns of: [path][0] the write call, [path][1] the
  // data-available call; path 0 ours, 1 baseline, 2 floor.
  uint32_t p50[3][2] = {}, p99[3][2] = {}, p999[3][2] = {};
  std::size_t samples[3][2] = {};
};
latency_result latency;

std::string config_name(const char* prefix, const config& c) {
  return std::string(prefix) + "/writers:" + std::to_string(c.writers) +
         "/channels:" + std::to_string(c.channels) + "/extra:" + std::to_string(c.extra);
}

run_shape shape_of(const config& c, bool timed) {
  return run_shape{c.channels, c.writers, opts.warm, opts.measured, timed};
}

void measure_config(benchmark::State& state, config cfg) {
  for (auto _ : state) {
    const bool fresh = board.open(cfg.channels);
    const std::vector<endpoint>& endpoints = board.endpoints();
    std::vector<virelo::shared_buffer> extra = lend_buffers(cfg.extra);
    // The extra buffers took the pool's idle ones: grown again to the peak.
    if (cfg.extra != 0) module_board::grow_pool(cfg.channels);
    module_path ours(endpoints);
    baseline_path baseline(endpoints);
    floor_path floor(endpoints);
    const run_shape shape = shape_of(cfg, false);
    if (fresh) {
      // A new engine, and the first runs of the process, find memory and
      // caches cold: one run of each path that is not counted.
      run_once<module_path, true>(ours, endpoints, shape);
      run_once<baseline_path, false>(baseline, endpoints, shape);
      run_once<floor_path, false>(floor, endpoints, shape);
    }

    std::vector<double> o, b, f;
    config_result r;
    r.cfg = cfg;
    for (unsigned rep = 0; rep < opts.reps; ++rep) {
      const run_figures ours_run = run_once<module_path, true>(ours, endpoints, shape);
      o.push_back(ours_run.ns_per_block);
      r.ours_blocks += ours_run.blocks;
      r.ours_allocations += ours_run.allocations;
      b.push_back(run_once<baseline_path, false>(baseline, endpoints, shape).ns_per_block);
      f.push_back(run_once<floor_path, false>(floor, endpoints, shape).ns_per_block);
    }
    extra.clear();  // back to the pool before the next configuration

    r.ours = median(o);
    r.baseline = median(b);
    r.floor = median(f);
    r.ours_min = *std::min_element(o.begin(), o.end());
    r.ours_max = *std::max_element(o.begin(), o.end());
    results.push_back(r);

    state.SetIterationTime(r.ours * 1e-9);
    state.counters["baseline_ns"] = r.baseline;
    state.counters["floor_ns"] = r.floor;
    state.counters["ours/baseline"] = r.ours / r.baseline;
    state.counters["ours/floor"] = r.ours / r.floor;
    state.counters["allocs/block"] = double(r.ours_allocations) / double(r.ours_blocks);
  }
}

// Every write and every data-available call timed on its own, in runs that
// are not used for the costs per block (the clock reads would add to them).
void measure_latency(benchmark::State& state, config cfg) {
  for (auto _ : state) {
    const bool fresh = board.open(cfg.channels);
    const std::vector<endpoint>& endpoints = board.endpoints();
    module_path ours(endpoints);
    baseline_path baseline(endpoints);
    floor_path floor(endpoints);
    const run_shape shape = shape_of(cfg, true);
    if (fresh) {
      const run_shape untimed = shape_of(cfg, false);
      run_once<module_path, true>(ours, endpoints, untimed);
      run_once<baseline_path, false>(baseline, endpoints, untimed);
      run_once<floor_path, false>(floor, endpoints, untimed);
    }

    std::vector<uint32_t> samples[3][2];
    auto keep = [&samples](int path, run_figures&& run) {
      samples[path][0].insert(samples[path][0].end(), run.write_ns.begin(), run.write_ns.end());
      samples[path][1].insert(samples[path][1].end(), run.event_ns.begin(), run.event_ns.end());
    };
    for (unsigned rep = 0; rep < opts.latency_reps; ++rep) {
      keep(0, run_once<module_path, true>(ours, endpoints, shape));
      keep(1, run_once<baseline_path, false>(baseline, endpoints, shape));
      keep(2, run_once<floor_path, false>(floor, endpoints, shape));
    }
    latency.cfg = cfg;
    latency.done = true;
    for (int p = 0; p < 3; ++p) {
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
    state.counters["event11_p50_ns"] = latency.p50[0][1];
    state.counters["event11_p99_ns"] = latency.p99[0][1];
  }
}

// --- a check of the harness before anything is measured ---------------------

// A short run of every path with the simulator's log on: each block must have
// been handed to the board exactly once, with two receives per block (the
// second finds nothing), and the board contract must have been kept.
void check_paths() {
  board.open(120);
  const std::vector<endpoint>& endpoints = board.endpoints();
  const run_shape shape{8, std::min(2u, opts.max_writers), 2, 20, false};
  const uint64_t blocks = uint64_t(shape.channels) * (shape.warm + shape.measured);

  auto check = [&](const char* name, const std::function<void()>& run) {
    dssdk_sim::clear_log();
    dssdk_sim::set_logging(true);
    run();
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
    std::printf("check %-8s %llu blocks: %llu sent, %llu received, %llu receive calls, "
                "%zu contract breaches: %s\n",
                name, (unsigned long long)blocks, (unsigned long long)sends,
                (unsigned long long)received, (unsigned long long)receives,
                dssdk_sim::violations().size(), ok ? "ok" : "WRONG");
    if (!ok)
      throw std::runtime_error(std::string("the ") + name + " path did not move every block once");
  };
  module_path ours(endpoints);
  baseline_path baseline(endpoints);
  floor_path floor(endpoints);
  check("ours", [&] { run_once<module_path, true>(ours, endpoints, shape); });
  check("baseline", [&] { run_once<baseline_path, false>(baseline, endpoints, shape); });
  check("floor", [&] { run_once<floor_path, false>(floor, endpoints, shape); });
  std::fflush(stdout);
  board.close();  // the measurements start on an engine of their own
}

// --- the summary ----------------------------------------------------------------

const config_result* find_result(unsigned writers, unsigned channels, unsigned extra) {
  for (const config_result& r : results) {
    if (r.cfg.writers == writers && r.cfg.channels == channels && r.cfg.extra == extra) return &r;
  }
  return nullptr;
}

void print_summary() {
  if (results.empty() && !latency.done) return;
  std::printf("\n=== Outgoing audio path: cost per block (ns), median of %u runs of each path, "
              "interleaved ===\n",
              opts.reps);
  std::printf("hardware threads %u; writers capped at %u; %u warm-up + %u measured blocks "
              "per channel per run; writers at most %u blocks ahead\n",
              opts.hardware, opts.max_writers, opts.warm, opts.measured, max_lead);
  std::printf("\n%7s %8s %7s | %8s %8s %8s | %10s %10s | %10s %11s | %12s\n", "writers",
              "channels", "extra", "ours", "baseline", "floor", "ours/base", "ours/floor",
              "ours-floor", "ours range", "allocs/block");
  for (const config_result& r : results) {
    if (r.cfg.writers == 0) continue;
    std::printf("%7u %8u %7u | %8.1f %8.1f %8.1f | %10.3f %10.3f | %10.1f %5.0f-%-5.0f | %12.4f\n",
                r.cfg.writers, r.cfg.channels, r.cfg.extra, r.ours, r.baseline, r.floor,
                r.ours / r.baseline, r.ours / r.floor, r.ours - r.floor, r.ours_min, r.ours_max,
                double(r.ours_allocations) / double(r.ours_blocks));
  }

  // The same job on one thread: what the paths cost with no cache line
  // moving between cores.
  bool header = false;
  for (const config_result& r : results) {
    if (r.cfg.writers != 0) continue;
    if (!header) {
      std::printf("\nWrites made on the board thread itself (no writer threads), ns per block\n");
      std::printf("%8s %7s | %8s %8s %8s | %10s %10s | %10s\n", "channels", "extra", "ours",
                  "baseline", "floor", "ours/base", "ours/floor", "ours-floor");
      header = true;
    }
    std::printf("%8u %7u | %8.1f %8.1f %8.1f | %10.3f %10.3f | %10.1f\n", r.cfg.channels,
                r.cfg.extra, r.ours, r.baseline, r.floor, r.ours / r.baseline, r.ours / r.floor,
                r.ours - r.floor);
  }

  // Growth with buffers lent elsewhere, for every (writers, channels) pair
  // that has both figures. The references do not use the pool: their ratios
  // show what run-to-run noise alone does.
  header = false;
  for (const config_result& r : results) {
    if (r.cfg.extra != 0) continue;
    for (const config_result& x : results) {
      if (x.cfg.extra == 0 || x.cfg.writers != r.cfg.writers || x.cfg.channels != r.cfg.channels)
        continue;
      if (!header) {
        std::printf("\nCost with %u extra buffers lent ÷ with 0   (target for ours <= 1.5)\n",
                    x.cfg.extra);
        std::printf("%7s %8s | %8s %8s %8s\n", "writers", "channels", "ours", "baseline",
                    "floor");
        header = true;
      }
      std::printf("%7u %8u | %8.3f %8.3f %8.3f\n", r.cfg.writers, r.cfg.channels,
                  x.ours / r.ours, x.baseline / r.baseline, x.floor / r.floor);
    }
  }

  // Growth with writers: the most writers measured against one writer.
  header = false;
  for (const config_result& one : results) {
    if (one.cfg.writers != 1) continue;
    const config_result* most = nullptr;
    for (const config_result& x : results) {
      if (x.cfg.channels == one.cfg.channels && x.cfg.extra == one.cfg.extra &&
          (most == nullptr || x.cfg.writers > most->cfg.writers))
        most = &x;
    }
    if (most == nullptr || most->cfg.writers == 1) continue;
    if (!header) {
      std::printf("\nCost with %u writers ÷ with 1   (target for ours <= 1.5)\n",
                  most->cfg.writers);
      std::printf("%8s %7s | %8s %8s %8s\n", "channels", "extra", "ours", "baseline", "floor");
      header = true;
    }
    std::printf("%8u %7u | %8.3f %8.3f %8.3f\n", one.cfg.channels, one.cfg.extra,
                most->ours / one.ours, most->baseline / one.baseline, most->floor / one.floor);
  }

  // The headline configuration, or in a quick run the one configuration.
  const unsigned top = opts.max_writers;
  const config_result* head = find_result(top, 480, 0);
  if (head == nullptr && !results.empty()) head = &results.front();
  std::printf("\n=== Headline ===\n");
  if (head != nullptr) {
    std::printf("configuration: writers %u, channels %u, extra lent %u\n", head->cfg.writers,
                head->cfg.channels, head->cfg.extra);
    std::printf("  ours per block                 %9.1f ns   (baseline %.1f, floor %.1f)\n",
                head->ours, head->baseline, head->floor);
    std::printf("  ours ÷ baseline                %9.3f      target <= 0.5\n",
                head->ours / head->baseline);
    std::printf("  ours ÷ floor                   %9.3f      target <= 3\n",
                head->ours / head->floor);
    std::printf("  (floor ÷ baseline              %9.3f      the least ours ÷ baseline can be "
                "while the simulator's cost is in all three)\n",
                head->floor / head->baseline);
    const config_result* lent = find_result(head->cfg.writers, head->cfg.channels, 100000);
    if (lent != nullptr)
      std::printf("  100,000 extra lent ÷ 0         %9.3f      target <= 1.5\n",
                  lent->ours / head->ours);
    const config_result* single = find_result(1, head->cfg.channels, head->cfg.extra);
    if (single != nullptr && head->cfg.writers != 1)
      std::printf("  %u writers ÷ 1 writer           %9.3f      target <= 1.5\n",
                  head->cfg.writers, head->ours / single->ours);
    else
      std::printf("  writers ÷ 1 writer             (not measured: writers capped at 1 or "
                  "not in this run)\n");
  }
  if (latency.done) {
    std::printf("latency with writers %u, channels %u: %zu timed writes and %zu timed events "
                "of ours\n",
                latency.cfg.writers, latency.cfg.channels, latency.samples[0][0],
                latency.samples[0][1]);
    std::printf("  write_audio p99                %9u ns   target <= 1000\n", latency.p99[0][0]);
    std::printf("  write_audio p99.9              %9u ns   target <= 5000\n", latency.p999[0][0]);
    std::printf("  data-available fire(11) p50    %9u ns\n", latency.p50[0][1]);
    std::printf("  data-available fire(11) p99    %9u ns\n", latency.p99[0][1]);
    std::printf("  for comparison, ns (p50 / p99 / p99.9):\n");
    const char* names[3] = {"ours", "baseline", "floor"};
    for (int p = 0; p < 3; ++p) {
      std::printf("    %-8s write %6u / %6u / %6u    data-available %6u / %6u / %6u\n",
                  names[p], latency.p50[p][0], latency.p99[p][0], latency.p999[p][0],
                  latency.p50[p][1], latency.p99[p][1], latency.p999[p][1]);
    }
  }
  uint64_t blocks = 0;
  long allocations = 0;
  for (const config_result& r : results) {
    blocks += r.ours_blocks;
    allocations += r.ours_allocations;
  }
  if (blocks != 0)
    std::printf("  heap allocations per block     %9.4f      expected 0 (%ld in %llu measured "
                "blocks of ours)\n",
                double(allocations) / double(blocks), allocations, (unsigned long long)blocks);
  std::printf("  board contract breaches        %9zu\n", dssdk_sim::violations().size());
}

// --- command line -------------------------------------------------------------

// Hardware threads this process may run on: std::thread::hardware_concurrency,
// or fewer when the process is confined to fewer (taskset, a CI runner's CPU
// set), since every thread of a run spins rather than sleeps.
unsigned usable_cpus() {
  unsigned count = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
    if (allowed != 0 && (count == 0 || allowed < count)) count = allowed;
  }
#endif
  return count == 0 ? 1 : count;
}

bool take_unsigned(const char* arg, const char* prefix, unsigned& out) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(arg, prefix, n) != 0) return false;
  const long value = std::strtol(arg + n, nullptr, 10);
  if (value > 0) out = static_cast<unsigned>(value);
  return true;
}

// Takes this program's own flags out of argv; the rest is Google Benchmark's.
void parse_own_flags(int& argc, char** argv) {
  const char* env = std::getenv("VX_DIVA_AUDIO_BENCH_QUICK");
  if (env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0) opts.quick = true;
  unsigned reps = 0, blocks = 0;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      opts.quick = true;
    } else if (take_unsigned(argv[i], "--reps=", reps) ||
               take_unsigned(argv[i], "--blocks=", blocks)) {
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  if (opts.quick) {
    opts.reps = 3;
    opts.warm = 20;
    opts.measured = 100;
    opts.latency_reps = 1;
  }
  if (reps != 0) opts.reps = reps;
  if (blocks != 0) opts.measured = blocks;
  opts.hardware = usable_cpus();
  opts.max_writers = std::max(1u, std::min(8u, opts.hardware > 1 ? opts.hardware - 1 : 1u));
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
  parse_own_flags(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (uint32_t i = 0; i < block_bytes; ++i) incoming_block[i] = static_cast<uint8_t>(i);
  try {
    check_paths();
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    board.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audio_bench: %s\n", e.what());
    board.close();
    return 1;
  }
  return 0;
}
