// Drivers for the parallel compression tests: a stream driven with random
// input and output cuts and flush points, counting allocation hooks, and the
// corpus file list.
#ifndef KP2_TESTS_PARALLEL_COMPRESS_DRIVER_H
#define KP2_TESTS_PARALLEL_COMPRESS_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kplib.h"
#include "support/bytes.h"
#include "support/corpus.h"
#include "support/data.h"

namespace kpptest {

using kp2test::Bytes;
using kp2test::textBytes;

// How a stream is driven. maxIn/maxOut 0: everything in one piece. Each call
// offers 1..maxIn input bytes and 1..maxOut output bytes, drawn from seed.
// A flush is issued after every input offset in flushAt (ascending).
struct Drive {
  int digit = 9;
  int threads = 1;
  int verbosity = 0;
  std::uint32_t seed = 1;
  std::size_t maxIn = 0;
  std::size_t maxOut = 0;
  std::vector<std::size_t> flushAt;
};

struct DriveResult {
  bool ok = false;      // every call returned a code its action allows
  std::string failure;  // what went wrong, if not ok
  Bytes out;
};

// Compresses in through KP2_kpCompressInitMT and the stream calls, checking
// each return code against the stream contract.
DriveResult driveCompress(const Bytes &in, const Drive &d, kp_stream *hooks = nullptr);

// Compressed bytes of in, one call for everything (threads as given).
Bytes compressWhole(const Bytes &in, int digit, int threads, int verbosity = 0);

// Allocation hooks that count live blocks and bytes, keep the peak, and fail
// the allocation numbered failAt (0 first; -1: none).
struct CountingHooks {
  long live = 0;
  long long liveBytes = 0;
  long long peakBytes = 0;
  long calls = 0;
  long failAt = -1;
};

kp_stream streamWith(CountingHooks *h);

// Every data file of the corpus, as paths relative to the corpus directory
// (none when it is missing).
std::vector<std::string> corpusFiles(bool withSilesia);
inline Bytes readCorpus(const std::string &relative) {
  return kp2test::corpusBytes(relative);
}

// Runs of up to maxRun equal bytes from a four-letter alphabet.
Bytes runBytes(std::size_t n, std::uint32_t seed, int maxRun);

}  // namespace kpptest

#endif
