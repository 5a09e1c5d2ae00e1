/*
 * Reads the monotonic clock and reduces samples to the median and rate that the benchmarks report.
 */
#include "stats.h"

#include <time.h>

#include <algorithm>

namespace kpbench {

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  // The vector is a copy, so the caller's order stays: {4, 1, 3, 2} gives 2.5.
  std::sort(samples.begin(), samples.end());
  std::size_t n = samples.size();
  if (n % 2 == 1) return samples[n / 2];
  return (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

double megabytesPerSecond(double bytes, double seconds) {
  if (seconds <= 0.0) return 0.0;
  return bytes / seconds / 1e6;
}

}  // namespace kpbench
