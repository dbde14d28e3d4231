// pool_bench's report: the Google Benchmark table as usual, then a summary of
// the ratios and every target of the pool with its verdict (met / missed).
#ifndef VX_DIVA_BENCH_POOL_REPORT_H
#define VX_DIVA_BENCH_POOL_REPORT_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Keeps every run, for the summary, and prints the usual table. With
// --benchmark_repetitions the summary uses each benchmark's median.
class keeping_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Nanoseconds per iteration (for threaded runs: wall time per operation of
  // all threads together), or a negative value when it did not run.
  double nanoseconds(const std::string& function, const std::string& args = "",
                     int threads = 1) const;

  // A user counter of the function's run, or a negative value.
  double counter(const std::string& function, const std::string& name) const;
  // The same for the run of the function with those arguments (as the run's
  // name has them, e.g. "0/3").
  double counter_of(const std::string& function, const std::string& args,
                    const std::string& name) const;

 private:
  std::vector<Run> kept_;
};

// The ratios, then the targets with their verdicts, from what `r` kept.
// `buffer_size` is the pooled buffer's size (for the malloc reference).
void print_summary(const keeping_reporter& r, std::size_t buffer_size);

#endif
