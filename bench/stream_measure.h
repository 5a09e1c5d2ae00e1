// Timed, verified compression and decompression runs of one buffer through the
// stream interface, each direction measured in a process of its own.
#ifndef KP2_BENCH_STREAM_MEASURE_H
#define KP2_BENCH_STREAM_MEASURE_H

#include <cstddef>
#include <string>
#include <vector>

namespace kpbench {

constexpr int kMaxRuns = 101;

struct RunSettings {
  int blockSize100k = 9;
  int workFactor = 0;
  int runs = 5;                   // timed runs, after one untimed warm-up run
  std::size_t window = 1u << 20;  // input and output window per call
};

// One direction at one block size. Plain data, so it can cross a pipe.
struct Measurement {
  bool ok;
  char message[240];
  int runs;
  double seconds[kMaxRuns];
  std::size_t libPeakBytes;  // most library memory held at once (counting hooks)
  std::size_t libRequests;   // allocation requests of one run
  long rssBaseKiB;           // peak resident set before the runs (buffers in place)
  long rssPeakKiB;           // peak resident set after the runs
};

// Compresses data once, untimed, for the reference stream every timed run
// must reproduce. Returns false with *error set on failure.
bool referenceCompress(const std::vector<char> &data, const RunSettings &settings,
                       std::vector<char> *compressed, std::string *error);

// Times compression of data; every run must produce exactly `reference`.
Measurement measureCompression(const std::vector<char> &data, const std::vector<char> &reference,
                               const RunSettings &settings);

// Times decompression of `compressed` in fast or small mode; every run must
// give back exactly `data`.
Measurement measureDecompression(const std::vector<char> &data, const std::vector<char> &compressed,
                                 int small, const RunSettings &settings);

}  // namespace kpbench

#endif  // KP2_BENCH_STREAM_MEASURE_H
