// What the buffer pool costs, each figure next to a reference measured in the
// same run:
//   - returning a buffer with 10, 1,000 and 100,000 buffers lent out, and the
//     ratio of the largest to the smallest;
//   - the create+drop cycle two ways: through the pool alone, and through
//     the cache with one owner (make, the channel's write path), each
//     against glibc malloc/free of a block of the same size;
//   - heap allocations per cycle in steady state (expected 0);
//   - 1, 2, 4 and 8 threads creating and dropping on the one shared pool,
//     and making and dropping owned buffers through its cache;
//   - blocks handed from writer threads to a releasing thread, as write_audio
//     and the board's event thread do: one owner (make), and one owner with
//     the buffer's lines prefetched for writing before the copy; 1 and 3
//     writers.
// The summary after the table prints the ratios, then each of the pool's
// targets with its verdict (pool_report.cpp).
//
// Run: pool_bench [--quick] [--repetitions N] [--min-time S] [--filter RE]
//      [-- Google Benchmark flags]; pool_bench --help says more. On a busy
// machine --repetitions 5 makes the summary use medians.
#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "pool/buffer.h"
#include "pool/buffer_cache.h"
#include "pool/buffer_cache.h"
#include "pool/pool.h"
#include "pool/pool_factory.h"
#include "prefetch.h"

#include "pool_report.h"
#include "support/heap_counter.h"

namespace {

typedef virelo::buffer<640> audio_buffer;  // as the channel uses it

// The pool alone: find it, take a buffer, fill it a little, give it back.
inline void write_and_drop() {
  virelo::pool_factory* f = virelo::pool_factory::instance();
  virelo::pool<audio_buffer>* p = f->get_pool<audio_buffer>();
  audio_buffer* b = p->create();
  b->data[0] = 1;
  b->length = 1;
  benchmark::DoNotOptimize(b);
  p->destroy(b);
}

// Returning a buffer while `lent` buffers are out. Each iteration returns the
// buffer lent longest ago, the far end of the list of lent buffers, and lends
// again (the same memory comes straight back, to the near end), going round
// all of them: a pool that searched its lent list would walk all of it every
// time. Touching `lent` different buffers in turn also costs cache misses
// that grow with the count; release_newest below keeps the same count lent
// and touches one buffer only.
void release_oldest(benchmark::State& state) {
  const std::size_t lent_count = static_cast<std::size_t>(state.range(0));
  virelo::pool<audio_buffer> pool;
  std::vector<audio_buffer*> lent;
  for (std::size_t i = 0; i < lent_count; ++i) lent.push_back(pool.create());
  std::size_t next = 0;
  for (auto _ : state) {
    pool.destroy(lent[next]);
    lent[next] = pool.create();
    if (++next == lent_count) next = 0;
  }
  state.SetLabel("destroy+create");
}
BENCHMARK(release_oldest)->Arg(10)->Arg(1000)->Arg(100000);

// The reference for release_oldest: the same pattern on lists that find a
// returned buffer by walking the lent list from its head, without any lock
// (so the reference is, if anything, favoured).
class walking_lists {
 public:
  struct node {
    audio_buffer* item;
    node* prev;
    node* next;
  };

  explicit walking_lists(std::size_t count) : nodes_(count), busy_(nullptr), idle_(nullptr) {
    for (node& n : nodes_) {
      n.item = static_cast<audio_buffer*>(::operator new(sizeof(audio_buffer)));
      push(busy_, &n);
    }
  }
  ~walking_lists() {
    for (node& n : nodes_) ::operator delete(n.item);
  }

  audio_buffer* item(std::size_t i) { return nodes_[i].item; }

  void release(audio_buffer* p) {
    node* n = busy_;
    while (n->item != p) n = n->next;
    if (n->prev != nullptr) {
      n->prev->next = n->next;
    } else {
      busy_ = n->next;
    }
    if (n->next != nullptr) n->next->prev = n->prev;
    push(idle_, n);
  }

  audio_buffer* lend() {
    node* n = idle_;
    idle_ = n->next;
    if (idle_ != nullptr) idle_->prev = nullptr;
    push(busy_, n);
    return n->item;
  }

 private:
  static void push(node*& head, node* n) {
    n->prev = nullptr;
    n->next = head;
    if (head != nullptr) head->prev = n;
    head = n;
  }

  std::vector<node> nodes_;
  node* busy_;
  node* idle_;
};

void release_oldest_walking(benchmark::State& state) {
  const std::size_t lent_count = static_cast<std::size_t>(state.range(0));
  walking_lists lists(lent_count);
  std::vector<audio_buffer*> lent;
  for (std::size_t i = 0; i < lent_count; ++i) lent.push_back(lists.item(i));
  std::size_t next = 0;
  for (auto _ : state) {
    lists.release(lent[next]);
    lent[next] = lists.lend();
    if (++next == lent_count) next = 0;
  }
  state.SetLabel("reference: walk the lent list");
}
BENCHMARK(release_oldest_walking)->Arg(10)->Arg(1000)->Arg(100000);

// Returning the most recently lent buffer, and lending it again, with
// `lent` - 1 others out the whole time.
void release_newest(benchmark::State& state) {
  const std::size_t lent_count = static_cast<std::size_t>(state.range(0));
  virelo::pool<audio_buffer> pool;
  std::vector<audio_buffer*> background;
  for (std::size_t i = 1; i < lent_count; ++i) background.push_back(pool.create());
  audio_buffer* hot = pool.create();
  for (auto _ : state) {
    pool.destroy(hot);
    hot = pool.create();
  }
  state.SetLabel("destroy+create");
}
BENCHMARK(release_newest)->Arg(10)->Arg(1000)->Arg(100000);

// One owner per block: the registry, the cache, make, fill, drop.
inline void owned_write_and_drop() {
  virelo::pool<audio_buffer>* p = virelo::pool_factory::instance()->get_pool<audio_buffer>();
  virelo::owned_buffer<audio_buffer> b = virelo::cache_of(p)->make();
  b->data[0] = 1;
  b->length = 1;
  benchmark::DoNotOptimize(b.get());
}

// A cycle in steady state, with the heap allocations it makes.
template <void (*cycle)()>
void steady_cycle(benchmark::State& state) {
  for (int i = 0; i < 16; ++i) cycle();  // warm: node, index, chunk, magazines
  const long before = heap_counter::allocations();
  for (auto _ : state) cycle();
  const long allocations = heap_counter::allocations() - before;
  state.counters["heap_allocs_per_cycle"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void create_drop_cycle(benchmark::State& state) { steady_cycle<write_and_drop>(state); }
BENCHMARK(create_drop_cycle);
void owned_cycle(benchmark::State& state) { steady_cycle<owned_write_and_drop>(state); }
BENCHMARK(owned_cycle);

// The reference: a block of the same size from glibc, written and freed.
void malloc_free_cycle(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(sizeof(audio_buffer));
    benchmark::DoNotOptimize(block);
    static_cast<uint8_t*>(block)[8] = 1;
    std::free(block);
  }
}
BENCHMARK(malloc_free_cycle);

// Every thread runs the write path on the process's one pool.
void shared_pool_threads(benchmark::State& state) {
  for (auto _ : state) write_and_drop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(shared_pool_threads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Every thread makes and drops owned buffers through the process's cache.
void owned_threads(benchmark::State& state) {
  for (auto _ : state) owned_write_and_drop();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(owned_threads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Blocks handed over between threads: `writers` threads each take a buffer,
// copy 640 bytes into it and put it on a single-producer ring of their own;
// the benchmark's thread takes them off the rings and drops them. The
// buffer's memory thus goes from the releasing thread's cache through the
// depot back to a writer, as between the board's event thread and the
// application threads. The copy's length is not known to the compiler, as
// in write_audio. Variants: 0, one owner (make); 1, the same with the
// buffer's lines prefetched for writing before the copy (prefetch.h). Each
// measured run follows
// one that warms the pool and the caches. Reports ns per block, wall time.
enum handover_variant { owned_plain = 0, owned_prefetched = 1 };

// The copy's length, hidden from the compiler.
volatile std::size_t copy_length = 640;

template <typename Item>
struct handover_ring {
  static constexpr uint32_t slots = 64;
  alignas(64) std::atomic<uint32_t> head{0};  // written by the writer
  alignas(64) std::atomic<uint32_t> tail{0};  // written by the releaser
  alignas(64) Item items[slots];
};

// Pins the calling thread to the n-th CPU this process may run on (0: the
// releasing thread, 1 + w: writer w), so that every handed block crosses
// cores; does nothing where the platform cannot.
#if defined(__linux__)
// The CPUs this process was started on, looked up before any thread pins
// itself (a thread starts with its creator's CPUs).
const std::vector<int>& allowed_cpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> list;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) list.push_back(cpu);
    return list;
  }();
  return cpus;
}
#endif

void pin_to(unsigned n) {
#if defined(__linux__)
  const std::vector<int>& cpus = allowed_cpus();
  if (cpus.empty()) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[n % cpus.size()], &one);
  (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
#else
  (void)n;
#endif
}

// Restores the calling thread's CPUs when the run is over.
class pinned_here {
 public:
  pinned_here() {
#if defined(__linux__)
    saved_ = pthread_getaffinity_np(pthread_self(), sizeof cpus_, &cpus_) == 0;
    (void)allowed_cpus();  // before this thread, and the writers it starts, are pinned
#endif
    pin_to(0);
  }
  ~pinned_here() {
#if defined(__linux__)
    if (saved_) (void)pthread_setaffinity_np(pthread_self(), sizeof cpus_, &cpus_);
#endif
  }

 private:
#if defined(__linux__)
  cpu_set_t cpus_;
  bool saved_ = false;
#endif
};

template <typename Item, typename Make, typename Drop>
double handover_run(unsigned writers, uint32_t per_writer, bool prefetch, Make make, Drop drop) {
  pinned_here releaser;
  std::unique_ptr<handover_ring<Item>[]> rings(new handover_ring<Item>[writers]);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      pin_to(1 + w);
      uint8_t source[640];
      std::memset(source, int(w), sizeof source);
      const std::size_t length = copy_length;
      handover_ring<Item>& r = rings[w];
      while (!go.load(std::memory_order_acquire)) {
      }
      for (uint32_t i = 0; i < per_writer; ++i) {
        Item item = make();
        audio_buffer* b = &*item;
        if (prefetch) virelo::prefetch_for_writing(b, sizeof *b);
        std::memcpy(b->data, source, length);
        b->length = static_cast<uint16_t>(length);
        const uint32_t head = r.head.load(std::memory_order_relaxed);
        // acquire: the releaser is done with the slot before it is reused.
        while (head - r.tail.load(std::memory_order_acquire) == r.slots) std::this_thread::yield();
        r.items[head % r.slots] = std::move(item);
        // release: the block is written before the releaser takes it.
        r.head.store(head + 1, std::memory_order_release);
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  uint64_t left = uint64_t(writers) * per_writer;
  while (left != 0) {
    for (unsigned w = 0; w < writers; ++w) {
      handover_ring<Item>& r = rings[w];
      const uint32_t tail = r.tail.load(std::memory_order_relaxed);
      // acquire: pairs with the writer's release of head.
      const uint32_t head = r.head.load(std::memory_order_acquire);
      for (uint32_t t = tail; t != head; ++t) {
        drop(r.items[t % r.slots]);
        --left;
      }
      // release: the slots are free only after the drops.
      r.tail.store(head, std::memory_order_release);
    }
  }
  const auto end = std::chrono::steady_clock::now();
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double, std::nano>(end - start).count() /
         double(uint64_t(writers) * per_writer);
}

void handover(benchmark::State& state) {
  const auto variant = static_cast<handover_variant>(state.range(0));
  const unsigned writers = static_cast<unsigned>(state.range(1));
  constexpr uint32_t per_writer = 100000;
  virelo::pool<audio_buffer>* p = virelo::pool_factory::instance()->get_pool<audio_buffer>();
  virelo::buffer_cache<audio_buffer>* cache = virelo::cache_of(p);
  double ns = 0;
  for (auto _ : state) {
    for (int run = 0; run < 2; ++run) {  // the first warms
      ns = handover_run<virelo::owned_buffer<audio_buffer>>(
          writers, per_writer, variant == owned_prefetched, [cache] { return cache->make(); },
          [](virelo::owned_buffer<audio_buffer>& b) { b.reset(); });
    }
    state.SetIterationTime(ns * 1e-9);
  }
  state.counters["ns_per_block"] = ns;
  static const char* const names[] = {"one owner", "one owner, prefetched before the copy"};
  state.SetLabel(names[variant]);
}
BENCHMARK(handover)
    ->ArgsProduct({{owned_plain, owned_prefetched}, {1, 3}})
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

// Our options, then Google Benchmark's own flags after "--" (for example
// pool_bench -- --benchmark_format=json). Exits 2 on a bad option or value.
int main(int argc, char** argv) {
  CLI::App app{"pool_bench: what the buffer pool costs, against references measured in the "
               "same run, and the pool's targets with their verdicts"};
  unsigned repetitions = 1;
  double min_time = 0;
  std::string filter;
  bool quick = false;
  std::vector<std::string> benchmark_flags;
  app.add_option("-r,--repetitions", repetitions,
                 "run each benchmark this often; the summary then uses the medians")
      ->check(CLI::Range(1u, 50u));
  app.add_option("-t,--min-time", min_time, "seconds each benchmark runs at least (default: "
                 "Google Benchmark's)")
      ->check(CLI::Range(0.01, 30.0));
  app.add_option("-f,--filter", filter, "run only the benchmarks whose name matches this regex");
  app.add_flag("-q,--quick", quick, "a short smoke run (0.05 s per benchmark)");
  app.add_option("benchmark-flags", benchmark_flags, "Google Benchmark flags, after --");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (quick && min_time == 0) min_time = 0.05;

  std::vector<std::string> flags{argv[0]};
  if (repetitions > 1) {
    flags.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    flags.push_back("--benchmark_report_aggregates_only=true");
  }
  if (min_time > 0) flags.push_back("--benchmark_min_time=" + std::to_string(min_time));
  if (!filter.empty()) flags.push_back("--benchmark_filter=" + filter);
  flags.insert(flags.end(), benchmark_flags.begin(), benchmark_flags.end());
  std::vector<char*> args;
  for (std::string& flag : flags) args.push_back(flag.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (count > 1) {
    std::fprintf(stderr, "pool_bench: unknown Google Benchmark flag %s\n", args[1]);
    return 2;
  }
  keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary(reporter, sizeof(audio_buffer));
  return 0;
}
