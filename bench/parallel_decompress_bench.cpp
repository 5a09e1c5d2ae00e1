// kp2_parallel_decompress_bench: decompression speed through the stream
// calls for several thread counts, measured side by side (the runs of all
// counts interleaved, the median of each, or with -f the fastest), the
// speed-up over one thread, and the throughput of the marker scan on its own.
// Every run's output is checked against the input. With -c FILE is already
// compressed and is decoded as it is (its output is checked against a first
// one-thread decode).
//
//   kp2_parallel_decompress_bench [-b DIGITS] [-t COUNTS] [-r RUNS] [-w BYTES] [-f] [-c] FILE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kplib.h"
#include "parallel/marker_scan.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Reads a comma-separated list of numbers: "9,1" gives {9, 1}. atoi stops at the comma by itself,
// so the inner loop only has to skip to it. An empty text gives an empty list, a trailing comma
// adds nothing, and an empty item counts as 0, so "1,,2" gives {1, 0, 2}.
std::vector<int> parseList(const char *text) {
  std::vector<int> v;
  for (const char *p = text; *p != '\0';) {
    v.push_back(std::atoi(p));
    while (*p != '\0' && *p != ',') p++;
    if (*p == ',') p++;
  }
  return v;
}

Bytes compress(const Bytes &in, int digit) {
  kp_stream s{};
  KP2_kpCompressInit(&s, digit, 0, 0);
  // Room for input that does not shrink: the input size plus 2% plus 1024, so 1,000,000 bytes get
  // 1,021,024. The whole input goes through one KP_FINISH call, and any answer but KP_STREAM_END
  // ends the program.
  Bytes out(in.size() + in.size() / 50 + 1024);
  s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
  s.avail_in = unsigned(in.size());
  s.next_out = reinterpret_cast<char *>(out.data());
  s.avail_out = unsigned(out.size());
  if (KP2_kpCompress(&s, KP_FINISH) != KP_STREAM_END) std::exit(2);
  out.resize(out.size() - s.avail_out);
  KP2_kpCompressEnd(&s);
  return out;
}

// CPU time of the calling thread alone. Time spent by other threads is not in it, which is what
// lets decodeTimed tell the caller's share from the wall time.
double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Timing {
  double wall;
  double callerCpu;  // CPU time of the calling thread: the engine's serial part
};

// Decompresses through the stream calls with windows of `window` bytes.
Timing decodeTimed(const Bytes &in, const Bytes &want, int threads, std::size_t window,
                   bool small) {
  // Allocated and zeroed before the clocks start, so that this cost stays out of the timing.
  // Setting up and ending the stream are inside it.
  Bytes out(want.size());
  auto t0 = Clock::now();
  double c0 = threadCpuSeconds();
  kp_stream s{};
  if (KP2_kpDecompressInitMT(&s, 0, small ? 1 : 0, threads) != KP_OK) std::exit(2);
  std::size_t pos = 0, produced = 0;
  int r = KP_OK;
  // Each pass offers the next window of input and output and moves on by what the call really
  // used, which may be less than offered. Any result but KP_OK ends the loop, be it the end of the
  // stream or an error; the check after the loop tells them apart.
  while (r == KP_OK) {
    s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data())) + pos;
    s.avail_in = unsigned(std::min(window, in.size() - pos));
    s.next_out = reinterpret_cast<char *>(out.data()) + produced;
    s.avail_out = unsigned(std::min(window, out.size() - produced + 1));
    unsigned inBefore = s.avail_in, outBefore = s.avail_out;
    // All expected bytes are out, but the end of the stream may still have to be read, so the call
    // gets input and no output space. outBefore must be 0 as well, or the subtraction below would
    // count a byte that was never written.
    if (produced == out.size()) {
      s.next_out = nullptr;
      s.avail_out = 0;
      outBefore = 0;
    }
    r = KP2_kpDecompress(&s);
    pos += inBefore - s.avail_in;
    produced += outBefore - s.avail_out;
  }
  KP2_kpDecompressEnd(&s);
  // Both clocks are read before the output is compared, so the check costs no measured time.
  Timing t{std::chrono::duration<double>(Clock::now() - t0).count(), threadCpuSeconds() - c0};
  if (r != KP_STREAM_END || produced != want.size() || out != want) {
    std::fprintf(stderr, "decompression with %d threads gave a wrong result\n", threads);
    std::exit(1);
  }
  return t;
}

// Takes a copy, so sorting leaves the caller's runs in order. With an even count it gives the
// upper of the two middle values: of 4 runs, the third smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double fastest(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}

// The output of a compressed file, decoded once on one thread.
Bytes decodeOnce(const Bytes &in) {
  kp_stream s{};
  if (KP2_kpDecompressInit(&s, 0, 0) != KP_OK) std::exit(2);
  Bytes out;
  std::vector<char> buf(1 << 20);
  s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data()));
  s.avail_in = unsigned(in.size());
  int r = KP_OK;
  while (r == KP_OK) {
    s.next_out = buf.data();
    s.avail_out = unsigned(buf.size());
    r = KP2_kpDecompress(&s);
    // The output size is not known in advance, so the result grows by the filled part of the
    // buffer after each call, including the last one that returns KP_STREAM_END.
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
  }
  KP2_kpDecompressEnd(&s);
  if (r != KP_STREAM_END) {
    std::fprintf(stderr, "the file is not one valid compressed stream\n");
    std::exit(1);
  }
  return out;
}

double scanSeconds(const Bytes &b) {
  auto t0 = Clock::now();
  MarkerScan scan;
  scan.reset(0);
  std::size_t done = 0, total = 0;
  while (done < b.size()) {
    MarkerHit hits[32];
    int n = 0;
    // At most 32 hits fit per call, so the scan goes on from the bytes it reports as done. The
    // hits themselves are dropped; only their number is kept.
    done += scan.scan(b.data() + done, b.size() - done, hits, 32, &n);
    total += std::size_t(n);
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total == 0) std::fprintf(stderr, "(no markers found)\n");
  return secs;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> digits{9, 1};
  std::vector<int> counts{1, 2, 4, 8, 15};
  int runs = 3;
  std::size_t window = 1 << 20;
  bool small = false;
  bool takeFastest = false;
  bool compressed = false;
  const char *file = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // An option that takes a value is matched only when another argument follows. Anything
    // unmatched is taken as the file name, and the last one wins.
    if (a == "-b" && i + 1 < argc)
      digits = parseList(argv[++i]);
    else if (a == "-t" && i + 1 < argc)
      counts = parseList(argv[++i]);
    else if (a == "-r" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "-w" && i + 1 < argc)
      window = std::size_t(std::atol(argv[++i]));
    else if (a == "-s")
      small = true;
    else if (a == "-f")
      takeFastest = true;
    else if (a == "-c")
      compressed = true;
    else
      file = argv[i];
  }
  if (file == nullptr) {
    std::fprintf(stderr,
                 "usage: kp2_parallel_decompress_bench [-b 9,1] [-t 1,2,4,8,15] [-r RUNS] "
                 "[-w WINDOW] [-s] [-f] [-c] FILE\n");
    return 2;
  }
  std::ifstream f(file, std::ios::binary);
  Bytes input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::printf("%s: %zu bytes, windows of %zu bytes, %d runs, %s mode, %s\n", file, input.size(),
              window, runs, small ? "small" : "fast", takeFastest ? "fastest" : "median");
  auto pick = [&](const std::vector<double> &v) { return takeFastest ? fastest(v) : median(v); };
  Bytes given;
  // The compressed bytes are kept for the timed runs, and the decoded bytes take the place of the
  // input as the reference.
  if (compressed) {
    given = input;
    input = decodeOnce(given);
    // The fourth byte of the stream holds the block size digit as a character, so '9' gives 9. It
    // only labels the report here, and the one-entry list makes the loop below run once.
    digits = {given.size() > 3 ? given[3] - '0' : 0};
  }
  for (int digit : digits) {
    Bytes packed = compressed ? given : compress(input, digit);
    std::vector<std::vector<double>> times(counts.size()), callerCpu(counts.size());
    // Runs are the outer loop, so a slow drift in machine speed touches all thread counts alike
    // instead of only the last ones.
    for (int r = 0; r < runs; r++)
      for (std::size_t c = 0; c < counts.size(); c++) {
        Timing t = decodeTimed(packed, input, counts[c], window, small);
        times[c].push_back(t.wall);
        callerCpu[c].push_back(t.callerCpu);
      }
    // The base is the first count in the list, so with -t 4,8 the speed-up is relative to 4
    // threads.
    double base = pick(times[0]);
    std::printf(
        "-%d (%zu bytes compressed)\n"
        "  threads   seconds    MB/s  speed-up  per thread  caller CPU s\n",
        digit, packed.size());
    for (std::size_t c = 0; c < counts.size(); c++) {
      double t = pick(times[c]);
      // MB/s counts uncompressed bytes. With a base of 2.0 s and 0.5 s on 8 threads, the speed-up
      // is 4.00 and the share per thread 0.50. The caller's CPU time is a median even with -f.
      std::printf("  %7d  %8.3f  %6.0f  %8.2f  %10.2f  %12.3f\n", counts[c], t,
                  input.size() / t / 1e6, base / t, base / t / counts[c], median(callerCpu[c]));
    }
    std::vector<double> scan;
    for (int r = 0; r < runs; r++) scan.push_back(scanSeconds(packed));
    std::printf("  marker scan alone: %.0f MB/s of compressed input\n",
                packed.size() / median(scan) / 1e6);
  }
  return 0;
}
