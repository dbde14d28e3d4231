// The benchmark's driver: the engine on the simulated board, and one run of
// a path with one board thread (the calling thread) and W writer threads.
//
// Channel c belongs to writer c % W. The threads run free, except that a
// writer never gets more than max_lead blocks ahead of what the board thread
// has taken from a channel. The board thread goes round the channels and, in
// each round, confirms the blocks sent two rounds ago and moves one block on
// every channel that has one. A run's cost per block is its wall time after
// warm-up ÷ the blocks moved in that time. Each thread also adds up the time
// it spent inside the path's calls after warm-up (its busy time): the
// writers inside write, the board thread inside data_available and
// data_sent. With W = 0 the board thread makes the writes itself.
#ifndef VX_DIVA_BENCH_AUDIO_DRIVER_H
#define VX_DIVA_BENCH_AUDIO_DRIVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pool/pool.h"
#include "telephonic/send_queue.h"
#include "sim/dssdk_sim.h"
#include "support/heap_counter.h"
#include "telephonic/engine.h"

#include "options.h"
#include "paths.h"
#include "timing.h"

namespace audio_bench {

// How far a writer may run ahead of the board thread on one channel.
constexpr uint32_t max_lead = 8;
// Board-thread record of when each unconfirmed block was sent; more than the
// at most three blocks a channel has unconfirmed.
constexpr uint32_t round_slots = 16;

// The received block every data-available event finds waiting at the board
// (scripted board only; the quiet board reports a block without one).
extern uint8_t incoming_block[block_bytes];

// The engine with `channels` channels, each holding a dialled call. Only one
// engine exists at a time (the module's engine is a singleton).
class module_board {
 public:
  ~module_board() { close(); }
  // Opens an engine with that many channels unless one is open already;
  // true when it opened a new one.
  bool open(unsigned channels);
  void close();
  const std::vector<endpoint>& endpoints() const { return endpoints_; }

  // A long-running process has seen its peak number of buffers lent at once
  // long ago; the runs here are too short to be sure of reaching it, so the
  // pool, and the recycled bookkeeping of its references, are grown to the
  // most the benchmark can have lent at once, and what the threads' caches
  // may hold.
  static void grow_pool(unsigned channels);

 private:
  void touch_receive_rings();
  virelo::telephonic::engine* engine_ = nullptr;
  std::vector<endpoint> endpoints_;
};
extern module_board board;

// Buffers taken straight from the module's pool and held, so that a run
// measures with that many lent; they go back to the pool when this goes.
// Throws std::runtime_error when the pool gives none.
class lent_buffers {
 public:
  explicit lent_buffers(unsigned count);
  ~lent_buffers();
  lent_buffers(const lent_buffers&) = delete;
  lent_buffers& operator=(const lent_buffers&) = delete;
  // Gives them back now.
  void give_back() noexcept;

 private:
  virelo::pool<virelo::telephonic::audio_buffer>* pool_;
  std::vector<virelo::telephonic::audio_buffer*> items_;
};

struct run_shape {
  unsigned channels;
  unsigned writers;
  unsigned warm;
  unsigned measured;
  bool timed;  // keep every write's and every data-available call's latency
};

struct run_figures {
  double ns_per_block = 0;
  uint64_t blocks = 0;          // blocks moved in the measured part
  double writer_busy_ns = 0;    // all writers' time inside write, measured part
  double board_busy_ns = 0;     // the board thread's time inside its calls
  double board_cpu_ns = 0;      // the board thread's CPU time, whole measured part
  long allocations = 0;         // ours: heap allocations in its measured calls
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

// One call of the path, its time added to busy after warm-up, and kept as a
// latency sample in timed runs.
template <bool Ours, class Call>
inline auto timed_call(bool steady, uint64_t& busy, std::vector<uint32_t>* samples, Call call)
    -> decltype(call()) {
  heap_watch<Ours> watch(steady);
  const uint64_t t0 = ticks();
  struct account {
    bool steady;
    uint64_t t0;
    uint64_t& busy;
    std::vector<uint32_t>* samples;
    ~account() {
      const uint64_t t = ticks() - t0;
      if (!steady) return;
      busy += t;
      if (samples != nullptr) samples->push_back(sample_ns(t));
    }
  } a{steady, t0, busy, samples};
  return call();
}

template <class Path, bool Ours>
void writer_loop(Path& path, progress* shared, unsigned self, const run_shape& shape,
                 const std::atomic<bool>& go, std::vector<uint32_t>& samples,
                 uint64_t& busy) {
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
      const bool queued = timed_call<Ours>(steady, busy, shape.timed ? &samples : nullptr, [&] {
        return path.write(m.channel, block, static_cast<uint16_t>(block_bytes));
      });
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
      const uint64_t until = ticks() + uint64_t(1000.0 / ns_per_tick());
      while (ticks() < until) cpu_pause();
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
  const bool scripted = !opts.quiet_board;

  std::unique_ptr<progress[]> shared(new progress[channels]);
  std::atomic<bool> go{false};
  std::vector<std::vector<uint32_t>> write_samples(shape.writers);
  std::vector<uint64_t> writer_busy(shape.writers * 8, 0);  // apart: no false sharing
  std::vector<std::thread> writers;
  writers.reserve(shape.writers);
  if (Ours) heap_counter::reset_counted();
  for (unsigned w = 0; w < shape.writers; ++w) {
    writers.emplace_back([&, w] {
      pin_to(1 + w);
      writer_loop<Path, Ours>(path, shared.get(), w, shape, go, write_samples[w],
                              writer_busy[w * 8]);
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
  uint64_t board_busy = 0, own_writes_busy = 0;
  uint64_t taken_total = 0;
  uint64_t confirmed_total = 0;
  uint32_t round = 0;
  uint64_t start = 0;
  double cpu_start = 0;
  go.store(true, std::memory_order_release);
  while (confirmed_total < total) {
    for (unsigned c = 0; c < channels; ++c) {
      board_view& v = view[c];
      // Data sent: every block handed to the board two rounds ago or more.
      while (v.confirmed != v.taken && v.sent_round[v.confirmed % round_slots] + 2 <= round) {
        timed_call<Ours>(v.confirmed >= shape.warm, board_busy, nullptr,
                         [&] { path.data_sent(c); });
        ++v.confirmed;
        ++confirmed_total;
      }
      if (v.taken == per_channel) continue;
      if (shape.writers == 0 && v.ready == 0) {
        // One thread alone: the board thread writes the block itself.
        block[0] = static_cast<uint8_t>(v.taken);
        if (timed_call<Ours>(v.taken >= shape.warm, own_writes_busy, nullptr, [&] {
              return path.write(c, block, static_cast<uint16_t>(block_bytes));
            }))
          v.ready = 1;
        if (v.ready == 0) continue;
      }
      if (v.ready == 0) {
        // acquire: pairs with the writer's release of written.
        v.ready = shared[c].written.load(std::memory_order_acquire) - v.taken;
        if (v.ready == 0) continue;
      }
      // Data available: one received block waiting for the channel's call.
      if (scripted) dssdk_sim::queue_receive(endpoints[c].call, incoming_block, block_bytes, 1);
      const bool steady = v.taken >= shape.warm;
      timed_call<Ours>(steady, board_busy, shape.timed && steady ? &figures.event_ns : nullptr,
                       [&] { path.data_available(c); });
      v.sent_round[v.taken % round_slots] = round;
      ++v.taken;
      --v.ready;
      // release: pairs with the writer's acquire of taken.
      shared[c].taken.store(v.taken, std::memory_order_release);
      if (++taken_total == warm_total) {
        start = ticks();
        cpu_start = thread_cpu_ns();
      }
    }
    ++round;
  }
  const uint64_t end = ticks();
  figures.board_cpu_ns = thread_cpu_ns() - cpu_start;
  for (std::thread& t : writers) t.join();

  figures.blocks = total - warm_total;
  figures.ns_per_block = to_ns(end - start) / double(figures.blocks);
  figures.board_busy_ns = to_ns(board_busy);
  uint64_t wb = own_writes_busy;
  for (unsigned w = 0; w < shape.writers; ++w) wb += writer_busy[w * 8];
  figures.writer_busy_ns = to_ns(wb);
  if (Ours) figures.allocations = heap_counter::counted();
  for (std::vector<uint32_t>& s : write_samples)
    figures.write_ns.insert(figures.write_ns.end(), s.begin(), s.end());
  return figures;
}

}  // namespace audio_bench

#endif
