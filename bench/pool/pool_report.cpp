// pool_bench's summary and its targets. The targets are the pool's share of
// the system's performance targets:
//   - no heap allocation per block in steady state;
//   - returning a buffer costs the same with 10 or 100,000 buffers lent out
//     ("the same": within the growth bound of 1.5 that the targets allow for
//     100,000 extra buffers lent);
//   - 8 threads writing on the one pool cost each of them at most 1.5 times
//     what one thread alone pays (the system's bound for 8 writers ÷ 1 is
//     1.3 for the whole path; the pool's share is held to the same 1.3 for
//     the owned buffers, which the channel is to use).
// The whole outgoing path's targets (ours / baseline, ours / floor, busy CPU
// per block, tail latencies) are audio_bench's.
#include "pool_report.h"

#include <cstdio>
#include <thread>

void keeping_reporter::ReportRuns(const std::vector<Run>& runs) {
  bool has_median = false;
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") has_median = true;
  }
  for (const Run& run : runs) {
    const bool wanted = has_median ? run.run_type == Run::RT_Aggregate &&
                                         run.aggregate_name == "median"
                                   : run.run_type == Run::RT_Iteration;
    if (wanted) kept_.push_back(run);
  }
  ConsoleReporter::ReportRuns(runs);
}

double keeping_reporter::nanoseconds(const std::string& function, const std::string& args,
                                     int threads) const {
  for (const Run& run : kept_) {
    if (run.run_name.function_name == function && run.run_name.args == args &&
        run.threads == threads) {
      return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
             benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  return -1;
}

double keeping_reporter::counter_of(const std::string& function, const std::string& args,
                                    const std::string& name) const {
  for (const Run& run : kept_) {
    if (run.run_name.function_name == function && run.run_name.args == args) {
      auto found = run.counters.find(name);
      if (found != run.counters.end()) return found->second.value;
    }
  }
  return -1;
}

double keeping_reporter::counter(const std::string& function, const std::string& name) const {
  for (const Run& run : kept_) {
    if (run.run_name.function_name == function) {
      auto found = run.counters.find(name);
      if (found != run.counters.end()) return found->second.value;
    }
  }
  return -1;
}

namespace {

// One target: what it is, the bound the figure must not exceed, and the
// figure measured (negative: not measured, e.g. filtered out).
void print_target(const char* what, double bound, double measured, const char* note = "") {
  if (measured < 0) {
    std::printf("  %-58s <= %-6g %10s   not measured%s\n", what, bound, "-", note);
    return;
  }
  std::printf("  %-58s <= %-6g %10.2f   %s%s\n", what, bound, measured,
              measured <= bound ? "met" : "missed", note);
}

double ratio(double over, double under) { return over > 0 && under > 0 ? over / under : -1; }

void print_release(const keeping_reporter& r, const char* function) {
  const double small = r.nanoseconds(function, "10");
  const double middle = r.nanoseconds(function, "1000");
  const double large = r.nanoseconds(function, "100000");
  if (small <= 0 || large <= 0) return;
  std::printf("%-22s 10 lent: %7.1f ns   1,000 lent: %7.1f ns   100,000 lent: %7.1f ns"
              "   100,000 / 10 = %.2f\n",
              function, small, middle, large, large / small);
}

// ns per cycle as each thread sees it, or a negative value.
double per_thread(const keeping_reporter& r, const char* function, int threads) {
  const double per_op = r.nanoseconds(function, "", threads);
  return per_op > 0 ? per_op * threads : -1;
}

}  // namespace

void print_summary(const keeping_reporter& r, std::size_t buffer_size) {
  std::printf("\nSummary\n");
  print_release(r, "release_oldest");
  print_release(r, "release_newest");
  print_release(r, "release_oldest_walking");

  const double reference = r.nanoseconds("malloc_free_cycle");
  const struct {
    const char* function;
    const char* what;
  } cycles[] = {{"create_drop_cycle", "pool alone"},
                {"owned_cycle", "cache + one owner (make, the channel)"}};
  for (const auto& c : cycles) {
    const double cycle = r.nanoseconds(c.function);
    if (cycle <= 0) continue;
    std::printf("create+drop, %-44s %7.1f ns", c.what, cycle);
    if (reference > 0) std::printf("   / malloc+free of %zu bytes (%.1f ns) = %.2f", buffer_size,
                                   reference, cycle / reference);
    const double allocations = r.counter(c.function, "heap_allocs_per_cycle");
    if (allocations >= 0) std::printf("   heap allocations per cycle %g", allocations);
    std::printf("\n");
  }
  const double allocations = r.counter("create_drop_cycle", "heap_allocs_per_cycle");
  const double owned_allocations = r.counter("owned_cycle", "heap_allocs_per_cycle");

  for (const char* function : {"shared_pool_threads", "owned_threads"}) {
    const double one = per_thread(r, function, 1);
    if (one <= 0) continue;
    std::printf("%s, ns per cycle as one thread sees it (all threads' cycles per second):\n",
                function);
    for (int threads : {1, 2, 4, 8}) {
      const double each = per_thread(r, function, threads);
      if (each <= 0) continue;
      std::printf("  %d thread%s: %7.1f ns   (%6.2f M cycles/s)   / 1 thread = %.2f\n", threads,
                  threads == 1 ? " " : "s", each, 1e3 * threads / each, each / one);
    }
  }

  // Blocks handed between threads: the prefetch's effect, as a ratio
  // measured in the same run.
  bool handed = false;
  for (int writers : {1, 3}) {
    const std::string w = "/" + std::to_string(writers);
    const double plain = r.counter_of("handover", "0" + w, "ns_per_block");
    const double prefetched = r.counter_of("handover", "1" + w, "ns_per_block");
    if (prefetched <= 0 || plain <= 0) continue;
    if (!handed) std::printf("blocks handed from writers to a releasing thread, ns per block:\n");
    handed = true;
    std::printf("  %d writer%s: one owner %6.1f   prefetched before the copy %6.1f   "
                "prefetched / not = %.2f\n",
                writers, writers == 1 ? " " : "s", plain, prefetched, prefetched / plain);
  }

  std::printf("\nTargets\n  %-58s %-9s %10s   %s\n", "", "bound", "measured", "verdict");
  print_target("heap allocations per create+drop cycle, steady state", 0, allocations);
  print_target("heap allocations per owned make+drop cycle, steady state", 0, owned_allocations);
  print_target("release, 100,000 lent / 10 lent (buffer lent longest ago)", 1.5,
               ratio(r.nanoseconds("release_oldest", "100000"),
                     r.nanoseconds("release_oldest", "10")));
  print_target("release, 100,000 lent / 10 lent (buffer lent last)", 1.5,
               ratio(r.nanoseconds("release_newest", "100000"),
                     r.nanoseconds("release_newest", "10")));
  const unsigned cores = std::thread::hardware_concurrency();
  const char* shared_cores = cores != 0 && cores < 8 ? "  (fewer than 8 cores: threads share them)" : "";
  print_target("create+drop per thread, 8 threads / 1 thread, one pool", 1.5,
               ratio(per_thread(r, "shared_pool_threads", 8), per_thread(r, "shared_pool_threads", 1)),
               shared_cores);
  print_target("owned make+drop per thread, 8 threads / 1 thread, one cache", 1.3,
               ratio(per_thread(r, "owned_threads", 8), per_thread(r, "owned_threads", 1)),
               shared_cores);
}
