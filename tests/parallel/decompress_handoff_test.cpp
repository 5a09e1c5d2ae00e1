// How blocks pass from the workers to the caller: streams of as many blocks
// as there are workers or jobs in flight, one fewer and one more; streams
// whose hits outnumber what the engine keeps; each of them cut short or
// damaged in its first, middle or last block. Everything the caller sees must
// be what one thread gives; so must streams that end while jobs wait in the
// queue for a worker to be woken, and lone blocks, which the caller's thread
// decodes itself.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decode_runner.h"

namespace ptest {
namespace {

// Input bytes that fill one digit-1 block exactly.
constexpr std::size_t kBlockInput = 99981;

// A stream of `blocks` full digit-1 blocks of text, the last one short.
Bytes blocksOfText(int blocks, unsigned seed) {
  return compressSerial(textBytes(kBlockInput * std::size_t(blocks) - 5000, seed), 1);
}

// A period of 997 bytes repeated: blocks of under 2 kB, so that a ring's worth
// of input holds hundreds of block hits, more than the engine keeps at once.
const Bytes &manyTinyBlocks() {
  static const Bytes s = [] {
    Bytes period = textBytes(997, 41);
    Bytes text;
    while (text.size() < 260 * kBlockInput) text.insert(text.end(), period.begin(), period.end());
    return compressSerial(text, 1);
  }();
  return s;
}

// Runs of ten equal letters: a digit-1 block of them gives twice its
// capacity, more than a job's window, so its job keeps its decoder state
// until the block is handed out.
Bytes runsOfTen(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) b.insert(b.end(), 10, static_cast<unsigned char>('a' + rng() % 26));
  b.resize(size);
  return b;
}

// A text block, then six blocks of runs, twice over.
const Bytes &textThenRuns() {
  static const Bytes s = [] {
    Bytes in;
    for (unsigned round = 0; round < 2; round++) {
      Bytes text = textBytes(kBlockInput, 50 + round);
      Bytes runs = runsOfTen(6 * 2 * kBlockInput, 60 + round);
      in.insert(in.end(), text.begin(), text.end());
      in.insert(in.end(), runs.begin(), runs.end());
    }
    return compressSerial(in, 1);
  }();
  return s;
}

// Offsets inside the first, middle and last block of a stream of `blocks`
// roughly equal blocks, clear of the header and the trailer.
std::vector<std::size_t> blockPoints(std::size_t size, int blocks) {
  std::size_t per = size / std::size_t(blocks);
  return {per / 2, size / 2, size - per / 2};
}

struct CountCase {
  int threads;
  int blocks;
  const char *what;
};

// Four jobs per worker plus four is the most the engine keeps in flight.
const CountCase kCounts[] = {
    {4, 1, "one block"},
    {4, 2, "two blocks"},
    {4, 3, "workers - 1"},
    {4, 4, "as many as workers"},
    {4, 5, "workers + 1"},
    {2, 11, "jobs - 1"},
    {2, 12, "as many as jobs"},
    {2, 13, "jobs + 1"},
    {3, 40, "many"},
    {15, 14, "fifteen, one fewer"},
    {15, 16, "fifteen, one more"},
};

TEST(ParallelDecompressHandoff, BlockCountsAroundWorkersAndJobsMatchSerial) {
  unsigned seed = 1;
  for (const CountCase &c : kCounts) {
    Bytes in = blocksOfText(c.blocks, seed);
    for (const Cuts &cuts : {Cuts{}, Cuts{5000, 5000, seed}}) {
      Options opt;
      opt.threads = c.threads;
      opt.cuts = cuts;
      expectSame(in, opt, std::string(c.what) + ", cuts " + std::to_string(cuts.maxIn));
    }
    seed++;
  }
}

TEST(ParallelDecompressHandoff, StreamsCutInTheirFirstMiddleAndLastBlockMatchSerial) {
  for (const CountCase &c : kCounts) {
    if (c.blocks < 3) continue;
    Bytes full = blocksOfText(c.blocks, 7);
    for (std::size_t at : blockPoints(full.size(), c.blocks)) {
      Bytes in(full.begin(), full.begin() + long(at));
      Options opt;
      opt.threads = c.threads;
      opt.cuts = Cuts{5000, 5000, 3};
      expectSame(in, opt, std::string(c.what) + ", cut at " + std::to_string(at));
    }
  }
}

TEST(ParallelDecompressHandoff, DamageInTheFirstMiddleAndLastBlockMatchesSerial) {
  for (const CountCase &c : kCounts) {
    if (c.blocks < 3) continue;
    Bytes full = blocksOfText(c.blocks, 9);
    int k = 0;
    for (std::size_t at : blockPoints(full.size(), c.blocks)) {
      Bytes in = full;
      in[at] ^= static_cast<unsigned char>(1u << (k % 8));
      Options opt;
      opt.threads = c.threads;
      opt.verbosity = 2;
      opt.captureStderr = true;
      opt.cuts = k % 2 == 0 ? Cuts{} : Cuts{5000, 5000, unsigned(k)};
      expectSame(in, opt, std::string(c.what) + ", bit flipped at " + std::to_string(at));
      k++;
    }
  }
}

TEST(ParallelDecompressHandoff, MoreHitsThanTheEngineKeepsMatchSerial) {
  const Bytes &full = manyTinyBlocks();
  Bytes truncated(full.begin(), full.begin() + long(full.size() * 3 / 4));
  Bytes damaged = full;
  damaged[full.size() / 3] ^= 0x20;
  struct Case {
    const Bytes *in;
    int threads;
    Cuts cuts;
    const char *what;
  };
  const Case cases[] = {{&full, 2, Cuts{}, "whole input at once"},
                        {&full, 5, Cuts{5000, 5000, 4}, "small windows"},
                        {&truncated, 4, Cuts{}, "truncated"},
                        {&damaged, 3, Cuts{}, "damaged"}};
  for (const Case &c : cases) {
    Options opt;
    opt.threads = c.threads;
    opt.cuts = c.cuts;
    expectSame(*c.in, opt, c.what);
  }
}

// Small output windows let decoded blocks pile up ahead of the caller, so
// that new jobs are queued without waking a worker; the stream then ends, or
// is cut or damaged, with such jobs queued, in the first, middle or last
// block of a batch.
TEST(ParallelDecompressHandoff, StreamsEndingWithJobsQueuedQuietlyMatchSerial) {
  const Bytes &full = manyTinyBlocks();
  std::vector<std::uint64_t> markers = blockMarkers(full);
  ASSERT_GE(markers.size(), 200u);
  std::vector<Bytes> inputs{full};
  for (std::size_t block : {std::size_t(100), std::size_t(101), std::size_t(103)}) {
    std::size_t at = std::size_t(markers[block] / 8) + 200;
    inputs.push_back(Bytes(full.begin(), full.begin() + long(at)));
    Bytes damaged = full;
    damaged[at] ^= 0x10;
    inputs.push_back(damaged);
  }
  for (std::size_t i = 0; i < inputs.size(); i++) {
    for (int threads : {2, 4}) {
      Options opt;
      opt.threads = threads;
      opt.verbosity = 2;
      opt.captureStderr = true;
      opt.cuts = Cuts{0, 3000, unsigned(i)};
      expectSame(inputs[i], opt,
                 "input " + std::to_string(i) + ", " + std::to_string(threads) + " threads");
    }
  }
}

// A damaged marker leaves the chain without a job for the block, while the
// blocks of runs after it hold every decoder state: the chain must take one
// back and still give what one thread gives.
TEST(ParallelDecompressHandoff, DamagedMarkerBehindBlocksHoldingDecodersMatchesSerial) {
  const Bytes &full = textThenRuns();
  std::vector<std::uint64_t> markers = blockMarkers(full);
  ASSERT_GE(markers.size(), 14u);
  for (std::size_t block : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(8)}) {
    Bytes in = full;
    std::uint64_t bit = markers[block] + 20;
    in[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
    for (int threads : {2, 3}) {
      Options opt;
      opt.threads = threads;
      opt.cuts = threads == 2 ? Cuts{} : Cuts{5000, 5000, unsigned(block)};
      expectSame(in, opt,
                 "marker of block " + std::to_string(block) + " damaged, " +
                     std::to_string(threads) + " threads");
    }
  }
  Options opt;
  opt.threads = 2;
  expectSame(full, opt, "undamaged");
}

// A block alone in flight is decoded on the caller's thread, its output going
// straight into the caller's windows: lone blocks at digits 1 and 9, one whose
// output is twice a job's window, each whole, cut in the middle, with a bit
// of its data or of its stored CRC flipped, with whole or small windows.
TEST(ParallelDecompressHandoff, ALoneBlockDecodedOnTheCallersThreadMatchesSerial) {
  std::vector<std::pair<std::string, Bytes>> streams{
      {"digit 1", compressSerial(textBytes(kBlockInput, 70), 1)},
      {"digit 9", compressSerial(textBytes(890000, 71), 9)},
      {"twice a window", compressSerial(runsOfTen(2 * kBlockInput, 72), 1)},
  };
  for (const auto &[name, full] : streams) {
    std::vector<std::uint64_t> markers = blockMarkers(full);
    ASSERT_EQ(markers.size(), 1u) << name;
    std::uint64_t crcBit = markers[0] + 48 + 5;
    Bytes cut(full.begin(), full.begin() + long(full.size() / 2));
    Bytes dataFlip = full;
    dataFlip[full.size() / 2] ^= 0x08;
    Bytes crcFlip = full;
    crcFlip[crcBit / 8] ^= static_cast<unsigned char>(0x80 >> (crcBit % 8));
    const std::pair<const char *, const Bytes *> inputs[] = {
        {"whole", &full}, {"cut", &cut}, {"data flipped", &dataFlip}, {"CRC flipped", &crcFlip}};
    unsigned seed = 1;
    for (const auto &[what, in] : inputs)
      for (int threads : {2, 15})
        for (const Cuts &cuts : {Cuts{}, Cuts{5000, 3000, seed}, Cuts{64, 70000, seed}}) {
          Options opt;
          opt.threads = threads;
          opt.small = seed % 3 == 0;
          opt.verbosity = 2;
          opt.captureStderr = true;
          opt.cuts = cuts;
          expectSame(*in, opt,
                     name + ", " + what + ", " + std::to_string(threads) + " threads, cuts " +
                         std::to_string(cuts.maxIn));
          seed++;
        }
  }
}

}  // namespace
}  // namespace ptest
