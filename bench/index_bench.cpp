// kp2_index_bench: the block index of a compressed file built through its
// path at several thread counts (the runs of all counts interleaved, the
// median of each), and random reads of a few kilobytes through the index.
// Each read is checked against a full read of the same range through the
// index.
//
//   kp2_index_bench [-t COUNTS] [-r RUNS] [-n READS] [-l BYTES] FILE.kp2
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kplib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Items that are not numbers come out of atoi as 0, and a trailing comma adds nothing. An empty
// text gives an empty list, which main refuses.
std::vector<int> parseList(const char *text) {
  std::vector<int> v;
  for (const char *p = text; *p != '\0';) {
    v.push_back(std::atoi(p));
    const char *comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return v;
}

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Takes a copy because it sorts. With an even number of values it gives the upper of the middle
// two, the third of four. The vector must not be empty; main ensures that by requiring at least
// one run and one read.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int usage() {
  std::fprintf(stderr, "usage: kp2_index_bench [-t COUNTS] [-r RUNS] [-n READS] [-l BYTES] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> counts = {1, 15};
  int runs = 3;
  int reads = 200;
  unsigned long long readLen = 4096;
  int i = 1;
  // Options are taken in pairs, and the bound leaves the last argument alone, so it can only be
  // the file.
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-t") == 0)
      counts = parseList(argv[i + 1]);
    else if (std::strcmp(argv[i], "-r") == 0)
      runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "-n") == 0)
      reads = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "-l") == 0)
      readLen = std::strtoull(argv[i + 1], nullptr, 10);
    else
      return usage();
  }
  if (i + 1 != argc || counts.empty() || runs < 1 || reads < 1) return usage();
  const char *path = argv[i];

  std::vector<std::vector<double>> times(counts.size());
  KPINDEX *index = nullptr;
  // Rounds are the outer loop, so a slow spell of the machine spreads over all thread counts
  // instead of falling on one.
  for (int r = 0; r < runs; r++) {
    for (std::size_t c = 0; c < counts.size(); c++) {
      KPINDEX *ix = nullptr;
      Clock::time_point t0 = Clock::now();
      int rc = KP2_kpIndexBuildPath(&ix, path, counts[c], nullptr);
      Clock::time_point t1 = Clock::now();
      if (rc != KP_OK) {
        std::fprintf(stderr, "%s: index build failed with code %d\n", path, rc);
        return 1;
      }
      times[c].push_back(seconds(t0, t1));
      // The first index built is kept for the reads below and freed at the end of main; each later
      // one is freed at once, outside the timed span.
      if (index == nullptr) {
        index = ix;
      } else {
        KP2_kpIndexFree(ix);
      }
    }
  }
  unsigned long long size = KP2_kpIndexSize(index);
  std::printf("%s: %llu streams, %llu blocks, %llu bytes decompressed\n", path,
              KP2_kpIndexStreamCount(index), KP2_kpIndexBlockCount(index), size);
  for (std::size_t c = 0; c < counts.size(); c++)
    std::printf("build, %2d threads: %.3f s (median of %d)\n", counts[c], median(times[c]), runs);

  int fd = open(path, O_RDONLY);
  // The size test also protects the unsigned subtraction below, which would wrap round if the file
  // held fewer bytes than one read.
  if (fd < 0 || size < readLen) return 1;
  // A fixed seed, so runs with the same file and read length visit the same offsets.
  std::mt19937_64 rng(1);
  std::vector<char> a(readLen), b(readLen);
  std::vector<double> readTimes;
  for (int k = 0; k < reads; k++) {
    // The + 1 lets a read end exactly at the last byte: with 10000 bytes and reads of 4096,
    // offsets run from 0 to 5904.
    unsigned long long off = rng() % (size - readLen + 1);
    Clock::time_point t0 = Clock::now();
    int rc = KP2_kpIndexReadFd(index, fd, off, readLen, a.data(), 1);
    Clock::time_point t1 = Clock::now();
    readTimes.push_back(seconds(t0, t1));
    // Only the first read is timed. The second fetches the same range into b with a different last
    // argument, and the two buffers must agree. The short-circuit skips it when the first has
    // already failed.
    if (rc != KP_OK || KP2_kpIndexReadFd(index, fd, off, readLen, b.data(), 2) != KP_OK || a != b) {
      std::fprintf(stderr, "read at %llu failed\n", off);
      return 1;
    }
  }
  std::printf("random %llu-byte read: %.2f ms median, %.2f ms at most (%d reads)\n", readLen,
              1000 * median(readTimes),
              1000 * *std::max_element(readTimes.begin(), readTimes.end()), reads);
  close(fd);
  KP2_kpIndexFree(index);
  return 0;
}
