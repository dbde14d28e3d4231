// What the buffer pool costs, each figure next to a reference measured in the
// same run:
//   - returning a buffer with 10, 1,000 and 100,000 buffers lent out, and the
//     ratio of the largest to the smallest;
//   - the channel's create+drop cycle (registry, pool, shared reference)
//     against glibc malloc/free of a block of the same size;
//   - heap allocations per create+drop cycle in steady state (expected 0);
//   - 1, 2, 4 and 8 threads creating and dropping on the one shared pool.
// The summary after the table prints the ratios.
//
// Run: pool_bench [Google Benchmark flags]; on a busy machine
//   pool_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// makes the summary use medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pool/pool.h"
#include "pool/pool_factory.h"
#include "pool/shared_buffer.h"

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

// Keeps every run, for the summary, and prints the usual table. With
// --benchmark_repetitions the summary uses each benchmark's median.
class keeping_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    bool has_median = false;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") has_median = true;
    }
    for (const Run& run : runs) {
      const bool wanted = has_median ? run.run_type == Run::RT_Aggregate &&
                                           run.aggregate_name == "median"
                                     : run.run_type == Run::RT_Iteration;
      if (wanted) kept.push_back(run);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nanoseconds per iteration (for threaded runs: wall time per operation of
  // all threads together), or a negative value when it did not run.
  double nanoseconds(const std::string& function, const std::string& args = "",
                     int threads = 1) const {
    for (const Run& run : kept) {
      if (run.run_name.function_name == function && run.run_name.args == args &&
          run.threads == threads) {
        return run.GetAdjustedRealTime() *
               benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    return -1;
  }

  double counter(const std::string& function, const std::string& name) const {
    for (const Run& run : kept) {
      if (run.run_name.function_name == function) {
        auto found = run.counters.find(name);
        if (found != run.counters.end()) return found->second.value;
      }
    }
    return -1;
  }

 private:
  std::vector<Run> kept;
};

void print_release(const keeping_reporter& r, const char* function) {
  const double small = r.nanoseconds(function, "10");
  const double middle = r.nanoseconds(function, "1000");
  const double large = r.nanoseconds(function, "100000");
  if (small <= 0 || large <= 0) return;
  std::printf("%-22s 10 lent: %7.1f ns   1,000 lent: %7.1f ns   100,000 lent: %7.1f ns"
              "   100,000 / 10 = %.2f\n",
              function, small, middle, large, large / small);
}

void print_summary(const keeping_reporter& r) {
  std::printf("\nSummary\n");
  print_release(r, "release_oldest");
  print_release(r, "release_newest");
  print_release(r, "release_oldest_walking");

  const double cycle = r.nanoseconds("create_drop_cycle");
  const double reference = r.nanoseconds("malloc_free_cycle");
  if (cycle > 0 && reference > 0) {
    std::printf("create+drop cycle: %.1f ns   malloc/free of %zu bytes: %.1f ns"
                "   cycle / malloc = %.2f\n",
                cycle, sizeof(audio_buffer), reference, cycle / reference);
  }
  const double allocations = r.counter("create_drop_cycle", "heap_allocs_per_cycle");
  if (allocations >= 0) {
    std::printf("heap allocations per create+drop cycle in steady state: %g\n", allocations);
  }

  const double one = r.nanoseconds("shared_pool_threads", "", 1);
  if (one > 0) {
    std::printf("shared pool, ns per cycle as one thread sees it (all threads' cycles per second):\n");
    for (int threads : {1, 2, 4, 8}) {
      const double per_op = r.nanoseconds("shared_pool_threads", "", threads);
      if (per_op <= 0) continue;
      const double per_thread = per_op * threads;
      std::printf("  %d thread%s: %7.1f ns   (%6.2f M cycles/s)   / 1 thread = %.2f\n", threads,
                  threads == 1 ? " " : "s", per_thread, 1e3 / per_op, per_thread / one);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  keeping_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary(reporter);
  return 0;
}
