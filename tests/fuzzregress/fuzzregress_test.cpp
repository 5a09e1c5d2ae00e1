// The fuzz checks as ordinary tests: every seed of every corpus passes them,
// every input a fuzzer once failed on passes them now, and the checks
// themselves notice the faults they are there to catch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_ledger.h"
#include "decode_driver.h"
#include "decompress/decode_state.h"
#include "decompress_check.h"
#include "kplib.h"
#include "output_walk_check.h"
#include "parallel_decompress_check.h"
#include "reader_check.h"
#include "roundtrip_check.h"
#include "seed_corpus.h"
#include "support/bytes.h"
#include "support/corpus.h"

namespace {

using kp2test::Bytes;

void runSeeds(SeedTarget target, void (*check)(const unsigned char *, std::size_t)) {
  std::vector<Seed> seeds = seedsFor(target, kp2test::corpusDir());
  ASSERT_FALSE(seeds.empty());
  for (const Seed &seed : seeds) {
    SCOPED_TRACE(seed.name);
    check(seed.bytes.data(), seed.bytes.size());
  }
}

TEST(FuzzSeeds, DecompressionSeedsPass) {
  runSeeds(SeedTarget::kDecompress, checkDecompress);
}

TEST(FuzzSeeds, ParallelDecompressionSeedsPass) {
  // The same seeds, with every worker count and both modes the control byte
  // can choose.
  std::vector<Seed> seeds = seedsFor(SeedTarget::kDecompress, kp2test::corpusDir());
  ASSERT_FALSE(seeds.empty());
  for (const Seed &seed : seeds)
    for (unsigned char mode : {0x00, 0x0B, 0x06, 0x9D}) {
      SCOPED_TRACE(seed.name + " mode " + std::to_string(mode));
      Bytes input = seed.bytes;
      if (input.size() >= kDecompressControlBytes) input[3] = mode;
      checkParallelDecompress(input.data(), input.size());
    }
}

TEST(FuzzSeeds, RoundTripSeedsPass) {
  runSeeds(SeedTarget::kRoundTrip, checkRoundTrip);
}

TEST(FuzzSeeds, ReaderSeedsPass) {
  runSeeds(SeedTarget::kReader, checkReader);
}

TEST(FuzzSeeds, OutputWalkSeedsPass) {
  runSeeds(SeedTarget::kOutputWalk, checkOutputWalk);
}

TEST(FuzzSeeds, CraftedRandomisedStreamDecodes) {
  // The crafting of the randomised seed must keep working, or the path it
  // stands for silently drops out of every corpus.
  bool found = false;
  for (const Seed &seed : seedsFor(SeedTarget::kDecompress, ""))
    if (seed.name == "randomised") {
      found = true;
      Bytes stream(seed.bytes.begin() + kDecompressControlBytes, seed.bytes.end());
      EXPECT_EQ(stream[14] & 0x80, 0x80);
      DecodeOutcome o = runDecode(stream.data(), stream.size(), DecodeOptions());
      EXPECT_EQ(o.code, KP_STREAM_END);
    }
  EXPECT_TRUE(found);
}

// Inputs, control bytes included, that a fuzz target once failed on; each
// entry names the target and the fault.
struct Regression {
  const char *what;
  void (*check)(const unsigned char *, std::size_t);
  Bytes input;
};

const std::vector<Regression> &regressions() {
  static const std::vector<Regression> table = {
      // Short and degenerate inputs every target must take.
      {"decompress: no bytes at all", checkDecompress, {}},
      {"output walk: control bytes only", checkOutputWalk, {0, 0, 0, 0}},
      {"output walk: one position", checkOutputWalk, {0, 0, 0, 0, 'x'}},
      {"output walk: a broken link in a long chain", checkOutputWalk, {0xFF, 0xFF, 7, 1, 'a', 'b'}},
      // The buffered walk once went on scanning past a block whose last four
      // equal bytes had no count.
      {"output walk: a run without its count at the end", checkOutputWalk, {0x01, 0x7F, 1, 0, 'a'}},
      {"decompress: control bytes only", checkDecompress, {0x40, 0x40, 0x01}},
      {"decompress: empty stream, one byte at a time",
       checkDecompress,
       {0x40, 0x40, 0x00, 0x00, 0x4B, 0x50, 0x68, 0x39, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0,
        0}},
      {"decompress: empty stream with a wrong combined CRC",
       checkDecompress,
       {0x00, 0x00, 0x00, 0x00, 0x4B, 0x50, 0x68, 0x31, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0,
        1}},
      {"decompress: a block signature that is not one",
       checkDecompress,
       {0x00, 0x00, 0x00, 0x00, 0x4B, 0x50, 0x68, 0x31, 0x32}},
      {"decompress: refused DState", checkDecompress, {0, 0, 0, 13, 0x4B, 0x50, 0x68, 0x39}},
      {"decompress: refused ll4 in small mode",
       checkDecompress,
       {0, 0, 0, 15, 0x4B, 0x50, 0x68, 0x39}},
      // The one-block stream of "abc" with a wrong stored block CRC, cut off
      // after the byte that holds its end-of-block code. Fed one byte at a
      // time the decoder reached the CRC check having taken 28 of the 29
      // bytes, fed whole it had taken all 29: the table shortcut for short
      // codes read a byte ahead that the bit-by-bit decoding never needed.
      {"decompress: damaged block, input taken byte by byte against whole",
       checkDecompress,
       {0x40, 0x48, 0x01, 0x00, 0x4B, 0x50, 0x68, 0x39, 0x31, 0x41, 0x59,
        0x26, 0x53, 0x59, 0x64, 0x8C, 0xAB, 0x73, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x38, 0x00, 0x20, 0x00, 0x21, 0x98, 0x19, 0x84, 0x61, 0xCB}},
      {"roundtrip: no bytes at all", checkRoundTrip, {}},
      {"roundtrip: empty data, flushing", checkRoundTrip, {0, 0, 0x41, 0x41, 0xFF, 0}},
      {"reader: no bytes at all", checkReader, {}},
      {"reader: empty file", checkReader, {0, 0, 0}},
      {"reader: empty stream then a lone K",
       checkReader,
       {0, 0, 0, 0x4B, 0x50, 0x68, 0x39, 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0, 0x4B}},
  };
  return table;
}

TEST(FuzzRegressions, EveryInputPasses) {
  for (const Regression &r : regressions()) {
    SCOPED_TRACE(r.what);
    r.check(r.input.data(), r.input.size());
  }
}

// The memory bound of the decompression target, in the numbers the stream's
// block arrays are documented to take for digit 1.
TEST(FuzzChecks, MemoryLimitsFollowTheBlockSize) {
  EXPECT_EQ(decompressMemoryLimit(false, 1), sizeof(DState) + 400000);
  EXPECT_EQ(decompressMemoryLimit(true, 1), sizeof(DState) + 200000 + 50000);
  EXPECT_EQ(decompressMemoryLimit(false, 9), sizeof(DState) + 3600000);
  EXPECT_EQ(decompressMemoryLimit(true, 9), sizeof(DState) + 2250000);
  EXPECT_EQ(decompressMemoryLimit(false, 0), sizeof(DState));
  const unsigned char header[] = {0x4B, 0x50, 0x68, 0x35};
  EXPECT_EQ(headerDigit(header, 4), 5);
  EXPECT_EQ(headerDigit(header, 3), 0);
  const unsigned char bad[] = {0x4B, 0x50, 0x68, 0x30};
  EXPECT_EQ(headerDigit(bad, 4), 0);
}

// A stream that holds more than its bound ends the run.
void decodeHeaderWithTooLittleRoom() {
  AllocLedger ledger(sizeof(DState) + 1000);
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  ledger.install(strm);
  KP2_kpDecompressInit(&strm, 0, 0);
  char in[4] = {0x4B, 0x50, 0x68, 0x31};
  strm.next_in = in;
  strm.avail_in = 4;
  KP2_kpDecompress(&strm);
}

TEST(FuzzChecksDeathTest, LedgerStopsAStreamHoldingTooMuch) {
  EXPECT_DEATH(decodeHeaderWithTooLittleRoom(), "fuzz check failed");
}

// Releasing memory the ledger never handed out ends the run.
void releaseForeignMemory() {
  AllocLedger ledger(1000);
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  ledger.install(strm);
  int local = 0;
  strm.kpfree(strm.opaque, &local);
}

TEST(FuzzChecksDeathTest, LedgerStopsAForeignRelease) {
  EXPECT_DEATH(releaseForeignMemory(), "fuzz check failed");
}

}  // namespace
