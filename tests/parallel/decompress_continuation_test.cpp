// Blocks whose output outgrows a job's window: the rest goes on in the
// windows of further jobs on the workers, or, when no job is free, in the
// caller's thread. Block counts around the workers, blocks of many windows,
// text between them, and each kind cut short or damaged in its first, middle
// or last block must give what one thread gives.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decode_runner.h"
#include "parallel/marker_scan.h"

namespace ptest {
namespace {

// Runs of `length` equal letters: each takes five symbols of a digit-1
// block, so a block gives length/5 times its capacity.
Bytes runsOf(std::size_t length, std::size_t runs, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(length * runs);
  for (std::size_t i = 0; i < runs; i++)
    b.insert(b.end(), length, static_cast<unsigned char>('a' + rng() % 26));
  return b;
}

// Runs that fill about one digit-1 block.
constexpr std::size_t kRunsPerBlock = 19990;

int blockMarkerCount(const Bytes &stream) {
  MarkerScan scan;
  scan.reset(0);
  int count = 0;
  std::size_t done = 0;
  while (done < stream.size()) {
    MarkerHit hits[64];
    int n = 0;
    done += scan.scan(stream.data() + done, stream.size() - done, hits, 64, &n);
    for (int i = 0; i < n; i++) count += hits[i].endOfStream ? 0 : 1;
  }
  return count;
}

// `blocks` digit-1 blocks of runs of `length`, the last one a little short.
Bytes blocksOfRuns(int blocks, std::size_t length, unsigned seed) {
  return compressSerial(runsOf(length, kRunsPerBlock * std::size_t(blocks) - 500, seed), 1);
}

// Blocks of runs of 60 (twelve times a block's capacity, ten windows) with a
// block of text after every second one.
const Bytes &runsAndText() {
  static const Bytes s = [] {
    Bytes in;
    for (unsigned round = 0; round < 4; round++) {
      Bytes runs = runsOf(60, 2 * kRunsPerBlock, 70 + round);
      Bytes text = textBytes(99981, 80 + round);
      in.insert(in.end(), runs.begin(), runs.end());
      in.insert(in.end(), text.begin(), text.end());
    }
    return compressSerial(in, 1);
  }();
  return s;
}

struct CountCase {
  int threads;
  int blocks;
  std::size_t length;  // of the runs
  const char *what;
};

// At two threads the engine keeps twelve jobs: a block of runs of 200 (forty
// capacities, thirty-two windows) needs more continuations than there are.
const CountCase kCounts[] = {
    {4, 1, 60, "one block"},
    {4, 2, 60, "two blocks"},
    {4, 3, 60, "workers - 1"},
    {4, 4, 60, "as many as workers"},
    {4, 5, 60, "workers + 1"},
    {3, 9, 20, "many, four capacities each"},
    {2, 2, 200, "more windows than jobs"},
    {8, 3, 200, "more windows than jobs, eight threads"},
};

TEST(ParallelDecompressContinuation, BlocksOfManyWindowsMatchSerial) {
  unsigned seed = 1;
  for (const CountCase &c : kCounts) {
    Bytes in = blocksOfRuns(c.blocks, c.length, seed);
    ASSERT_EQ(blockMarkerCount(in), c.blocks) << c.what;
    for (const Cuts &cuts : {Cuts{}, Cuts{5000, 5000, seed}}) {
      Options opt;
      opt.threads = c.threads;
      opt.cuts = cuts;
      expectSame(in, opt, std::string(c.what) + ", cuts " + std::to_string(cuts.maxIn));
    }
    seed++;
  }
}

TEST(ParallelDecompressContinuation, RunsBetweenTextMatchSerial) {
  const Bytes &in = runsAndText();
  for (int threads : {2, 3, 5, 15}) {
    for (const Cuts &cuts : {Cuts{}, Cuts{5000, 5000, unsigned(threads)}, Cuts{0, 700, 9}}) {
      Options opt;
      opt.threads = threads;
      opt.cuts = cuts;
      expectSame(in, opt,
                 std::to_string(threads) + " threads, output cuts " + std::to_string(cuts.maxOut));
    }
  }
}

// Offsets inside the first, middle and last of `blocks` roughly equal blocks.
std::vector<std::size_t> blockPoints(std::size_t size, int blocks) {
  std::size_t per = size / std::size_t(blocks);
  return {per / 2, size / 2, size - per / 2};
}

TEST(ParallelDecompressContinuation, CutsAndDamageInTheFirstMiddleAndLastBlockMatchSerial) {
  struct Case {
    int threads;
    int blocks;
    std::size_t length;
  };
  const Case cases[] = {{4, 5, 60}, {2, 3, 200}, {3, 6, 20}};
  int k = 0;
  for (const Case &c : cases) {
    Bytes full = blocksOfRuns(c.blocks, c.length, 20 + unsigned(k));
    for (std::size_t at : blockPoints(full.size(), c.blocks)) {
      std::string where = std::to_string(c.blocks) + " blocks of runs of " +
                          std::to_string(c.length) + ", at " + std::to_string(at);
      Options opt;
      opt.threads = c.threads;
      opt.verbosity = 2;
      opt.captureStderr = true;
      opt.cuts = k % 2 == 0 ? Cuts{} : Cuts{5000, 5000, unsigned(k)};
      expectSame(Bytes(full.begin(), full.begin() + long(at)), opt, where + ", cut");
      for (unsigned bit : {0u, 5u}) {
        Bytes in = full;
        in[at + bit] ^= static_cast<unsigned char>(1u << bit);
        expectSame(in, opt, where + ", bit " + std::to_string(bit) + " flipped");
      }
      k++;
    }
  }
}

}  // namespace
}  // namespace ptest
