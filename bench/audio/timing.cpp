// Clocks and statistics of the audio benchmark (see timing.h).
#include "timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <ctime>

namespace audio_bench {

namespace {
// Stays 1.0 until calibrate() stores the measured value. It is a plain double, so calibrate() has
// to finish before other threads convert ticks.
double tick_ns = 1.0;
}  // namespace

void calibrate() {
  using clock = std::chrono::steady_clock;
  const clock::time_point t0 = clock::now();
  const uint64_t k0 = ticks();
  clock::time_point t1;
  do {
    t1 = clock::now();
  } while (t1 - t0 < std::chrono::milliseconds(50));
  // Read after t1, just as k0 was read after t0, so the delay between the two clocks largely
  // cancels out.
  const uint64_t k1 = ticks();
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  // The k1 > k0 test avoids dividing by zero and unsigned wrap-around. 50,000,000 ns over
  // 150,000,000 ticks gives about 0.333.
  tick_ns = k1 > k0 ? ns / double(k1 - k0) : 1.0;
}

double ns_per_tick() { return tick_ns; }

double thread_cpu_ns() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
#endif
  return 0;
}

uint32_t sample_ns(uint64_t t) {
  const double ns = to_ns(t);
  // Checked before the cast, because converting an out-of-range double to uint32_t is undefined.
  // Fractions are cut off: 12.9 becomes 12.
  return ns >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ns);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uint32_t percentile(std::vector<uint32_t>& samples, double q) {
  if (samples.empty()) return 0;
  // Nearest rank, counted from 1: 5 samples at q 0.5 give ceil(2.5) = 3, hence index 2 below.
  std::size_t k = static_cast<std::size_t>(std::ceil(q * double(samples.size())));
  k = k == 0 ? 0 : k - 1;
  if (k >= samples.size()) k = samples.size() - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k),
                   samples.end());
  return samples[k];
}

}  // namespace audio_bench
