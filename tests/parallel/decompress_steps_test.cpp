// A call that brings the input of many blocks has it taken in steps, each
// step's blocks sent to the workers before the next step is scanned, and a
// part of a block at a step's end left for the next step. Block counts around
// the workers within one step, streams over several steps, and each cut or
// damaged at a step's boundary and in its first, middle and last block must
// give what one thread gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_runner.h"
#include "parallel/decompress_workspace.h"

namespace ptest {
namespace {

// Digit-3 blocks of random bytes: a little over 300 kB of input each, so that
// a step holds three blocks and a part of a fourth.
Bytes randomBlocks(int blocks, unsigned seed) {
  return compressSerial(kp2test::randomBytes(std::size_t(blocks) * 299000, seed), 3);
}

// The whole input in one call, in calls of two and a half steps, and in
// small windows both ways.
const Cuts kCuts[] = {{0, 0, 0}, {0, 5000, 3}, {kAbsorbStep * 5 / 2, 0, 4}, {5000, 5000, 5}};

TEST(ParallelDecompressSteps, BlockCountsWithinAndAcrossStepsMatchSerial) {
  struct Case {
    int threads;
    int blocks;
    const char *what;
  };
  const Case cases[] = {
      {4, 1, "one block"},         {4, 2, "two blocks"},        {4, 3, "workers - 1"},
      {4, 4, "workers"},           {4, 5, "workers + 1"},       {4, 14, "many, over four steps"},
      {15, 14, "workers - 1, 15"}, {15, 16, "workers + 1, 15"}, {2, 9, "many, two threads"},
  };
  unsigned seed = 1;
  for (const Case &c : cases) {
    Bytes in = randomBlocks(c.blocks, seed++);
    ASSERT_EQ(int(blockStarts(in).size()), c.blocks) << c.what;
    for (const Cuts &cuts : kCuts) {
      Options opt;
      opt.threads = c.threads;
      opt.cuts = cuts;
      expectSame(in, opt,
                 std::string(c.what) + ", input cuts " + std::to_string(cuts.maxIn) +
                     ", output cuts " + std::to_string(cuts.maxOut));
    }
  }
}

TEST(ParallelDecompressSteps, StreamEndingMidStepMatchesSerial) {
  Bytes full = randomBlocks(12, 40);
  std::vector<std::size_t> starts = blockStarts(full);
  ASSERT_EQ(starts.size(), 12u);
  const std::size_t step = std::size_t(kAbsorbStep);
  // The header's four bytes go before the first step.
  const std::size_t ends[] = {step + 3,     step + 4,         step + 5,
                              step * 3 / 2, 2 * step + 4,     starts[7] + 1000,
                              starts[7],    full.size() - 10, full.size() - 1};
  for (int threads : {3, 15}) {
    for (std::size_t end : ends) {
      Options opt;
      opt.threads = threads;
      opt.verbosity = 2;
      opt.captureStderr = true;
      opt.cuts = threads == 3 ? Cuts{} : Cuts{0, 5000, 7};
      expectSame(Bytes(full.begin(), full.begin() + long(end)), opt,
                 std::to_string(threads) + " threads, cut at " + std::to_string(end));
    }
  }
}

TEST(ParallelDecompressSteps, DamageInAStepsFirstMiddleAndLastBlockMatchesSerial) {
  Bytes full = randomBlocks(12, 50);
  std::vector<std::size_t> starts = blockStarts(full);
  ASSERT_EQ(starts.size(), 12u);
  const std::size_t step = std::size_t(kAbsorbStep) + 4;
  // The blocks of the second step: the one across its start, its first whole
  // one, one in its middle, and the one across its end, whose part starves.
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i + 1 < starts.size(); i++) {
    bool across = (starts[i] < step && starts[i + 1] > step) ||
                  (starts[i] < 2 * step && starts[i + 1] > 2 * step);
    bool first = starts[i] >= step && (i == 0 || starts[i - 1] < step);
    bool middle = starts[i] < step * 3 / 2 && starts[i + 1] > step * 3 / 2;
    if (across || first || middle) blocks.push_back(i);
  }
  ASSERT_GE(blocks.size(), 3u);
  for (std::size_t b : blocks) {
    std::size_t mid = (starts[b] + starts[b + 1]) / 2;
    for (std::size_t at : {mid, starts[b] + 12}) {
      Bytes in = full;
      in[at] ^= 0x20;
      for (int threads : {4, 15}) {
        Options opt;
        opt.threads = threads;
        opt.verbosity = 2;
        opt.captureStderr = true;
        opt.cuts = threads == 4 ? Cuts{} : Cuts{kAbsorbStep * 5 / 2, 0, 8};
        expectSame(in, opt,
                   "block " + std::to_string(b) + ", byte " + std::to_string(at) + " flipped, " +
                       std::to_string(threads) + " threads");
      }
    }
  }
}

}  // namespace
}  // namespace ptest
