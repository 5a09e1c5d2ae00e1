// Timing and summary statistics shared by the benchmark programs.
#ifndef KP2_BENCH_STATS_H
#define KP2_BENCH_STATS_H

#include <vector>

namespace kpbench {

// Seconds on the monotonic clock.
double nowSeconds();

// Median of the samples (mean of the two middle ones for an even count);
// 0 for no samples.
double median(std::vector<double> samples);

// Throughput in MB/s (10^6 bytes per second); 0 when the time is not positive.
double megabytesPerSecond(double bytes, double seconds);

}  // namespace kpbench

#endif  // KP2_BENCH_STATS_H
