// What the buffer pool costs, each figure next to a reference measured in the
// same run:
//   - returning a buffer with 10, 1,000 and 100,000 buffers lent out, and the
//     ratio of the largest to the smallest;
//   - the channel's create+drop cycle (registry, pool, shared reference)
//     against glibc malloc/free of a block of the same size;
//   - heap allocations per create+drop cycle in steady state (expected 0);
//   - 1, 2, 4 and 8 threads creating and dropping on the one shared pool.
// The summary after the table prints the ratios, then each of the pool's
// targets with its verdict (pool_report.cpp).
//
// Run: pool_bench [--quick] [--repetitions N] [--min-time S] [--filter RE]
//      [-- Google Benchmark flags]; pool_bench --help says more. On a busy
// machine --repetitions 5 makes the summary use medians.
#include <CLI/CLI.hpp>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pool/pool.h"
#include "pool/pool_factory.h"
#include "pool/shared_buffer.h"

#include "pool_report.h"
#include "support/heap_counter.h"

namespace {

using virelo::audio_buffer;

// One write of the channel's write path: find the pool, take a buffer, wrap
// it in its first reference, fill it a little, drop it.
inline void write_and_drop() {
  virelo::pool_factory* f = virelo::pool_factory::instance();
  virelo::pool<audio_buffer>* p = f->get_pool();
  audio_buffer* b = p->create();
  virelo::shared_buffer ref = virelo::make_shared_buffer(p, b);
  ref->data[0] = 1;
  ref->length = 1;
  benchmark::DoNotOptimize(ref.get());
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

void create_drop_cycle(benchmark::State& state) {
  for (int i = 0; i < 16; ++i) write_and_drop();  // warm: node, index, chunk
  const long before = heap_counter::allocations();
  for (auto _ : state) write_and_drop();
  const long allocations = heap_counter::allocations() - before;
  state.counters["heap_allocs_per_cycle"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(create_drop_cycle);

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
