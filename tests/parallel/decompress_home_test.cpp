// With small blocks each worker decodes the blocks it starts in a decoder
// state of its own, and the job's state changes places with it. Blocks that
// starve and resume on another worker or on the caller's thread, damaged
// blocks and streams cut short must give what one thread gives, and only
// small blocks use the workers' own states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_runner.h"
#include "parallel/decompress_workspace.h"

namespace ptest {
namespace {

// Digit-1 blocks of random bytes: a little under 100 kB of input each.
Bytes randomBlocks(int blocks, unsigned seed) {
  return compressSerial(kp2test::randomBytes(std::size_t(blocks) * 99000, seed), 1);
}

// The whole input at once; input in pieces of up to 30 kB, so that jobs
// starve part way and resume elsewhere; and small windows both ways.
const Cuts kCuts[] = {{0, 0, 0}, {30000, 0, 3}, {0, 7000, 4}, {3000, 3000, 5}};

TEST(ParallelDecompressHome, BlockCountsAroundTheWorkersMatchSerial) {
  struct Case {
    int threads;
    int blocks;
    const char *what;
  };
  const Case cases[] = {
      {4, 1, "one block"},     {4, 2, "two blocks"},         {4, 3, "workers - 1"},
      {4, 4, "workers"},       {4, 5, "workers + 1"},        {4, 40, "many"},
      {15, 16, "workers + 1"}, {15, 60, "many, 15 threads"}, {2, 9, "two threads"},
  };
  unsigned seed = 7;
  for (const Case &c : cases) {
    Bytes in = randomBlocks(c.blocks, seed++);
    ASSERT_EQ(int(blockStarts(in).size()), c.blocks) << c.what;
    for (const Cuts &cuts : kCuts)
      for (int small : {0, 1}) {
        Options opt;
        opt.threads = c.threads;
        opt.small = small;
        opt.cuts = cuts;
        expectSame(in, opt,
                   std::string(c.what) + (small ? ", small" : "") + ", input cuts " +
                       std::to_string(cuts.maxIn) + ", output cuts " + std::to_string(cuts.maxOut));
      }
  }
}

TEST(ParallelDecompressHome, DamageAndCutsMatchSerial) {
  Bytes full = randomBlocks(30, 70);
  std::vector<std::size_t> starts = blockStarts(full);
  ASSERT_EQ(starts.size(), 30u);
  // The first block, one in the middle and the last.
  for (std::size_t b : {std::size_t(0), std::size_t(14), std::size_t(29)}) {
    std::size_t end = b + 1 < starts.size() ? starts[b + 1] : full.size();
    for (std::size_t at : {(starts[b] + end) / 2, starts[b] + 12}) {
      Bytes in = full;
      in[at] ^= 0x08;
      for (int threads : {3, 15}) {
        Options opt;
        opt.threads = threads;
        opt.verbosity = 2;
        opt.captureStderr = true;
        opt.cuts = threads == 3 ? Cuts{} : Cuts{30000, 7000, 6};
        expectSame(in, opt,
                   "block " + std::to_string(b) + ", byte " + std::to_string(at) + " flipped, " +
                       std::to_string(threads) + " threads");
      }
    }
    for (int threads : {3, 15}) {
      Options opt;
      opt.threads = threads;
      opt.cuts = Cuts{30000, 0, 9};
      expectSame(Bytes(full.begin(), full.begin() + long(starts[b] + 5000)), opt,
                 "cut in block " + std::to_string(b) + ", " + std::to_string(threads) + " threads");
    }
  }
}

// Whether a stream of the digit, once its header is read, gives its workers
// states of their own.
int homesAt(int digit, int threads) {
  Bytes in = compressSerial(textBytes(1000, 2), digit);
  kp_stream s{};
  EXPECT_EQ(KP2_kpDecompressInitMT(&s, 0, 0, threads), KP_OK);
  std::vector<char> out(100);
  s.next_in = reinterpret_cast<char *>(in.data());
  s.avail_in = 4;
  s.next_out = out.data();
  s.avail_out = unsigned(out.size());
  EXPECT_EQ(KP2_kpDecompress(&s), KP_OK);
  const ParDecompress *pd = static_cast<DState *>(s.state)->par;
  int homes = pd->started ? pd->nHomes : -1;
  KP2_kpDecompressEnd(&s);
  return homes;
}

TEST(ParallelDecompressHome, OnlySmallBlocksGiveWorkersStatesOfTheirOwn) {
  EXPECT_EQ(homesAt(1, 4), 4);
  EXPECT_EQ(homesAt(1, 15), 15);
  EXPECT_EQ(homesAt(2, 15), 0);
  EXPECT_EQ(homesAt(9, 4), 0);
}

}  // namespace
}  // namespace ptest
