// The fuzz checks as ordinary tests: every seed of every corpus passes them,
// every input a fuzzer once failed on passes them now, and the checks
// themselves notice the faults they are there to catch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_ledger.h"
#include "block_pool.h"
#include "capped_digit.h"
#include "decode_driver.h"
#include "decompress/decode_state.h"
#include "decompress_check.h"
#include "guarded_window.h"
#include "index_check.h"
#include "kplib.h"
#ifdef KP2_FUZZ_LIST_CHECK
#include "list_check.h"
#endif
#include "decoder_walk_check.h"
#include "output_walk_check.h"
#include "parallel_decompress_check.h"
#include "reader_check.h"
#include "roundtrip_check.h"
#include "sanitizer_poison.h"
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

TEST(FuzzSeeds, DigitCappedDecompressionSeedsPass) {
  runSeeds(SeedTarget::kDecompress, checkDecompressCapped);
  std::vector<Seed> seeds = seedsFor(SeedTarget::kDecompress, kp2test::corpusDir());
  for (const Seed &seed : seeds)
    for (unsigned char mode : {0x00, 0x0B}) {
      SCOPED_TRACE(seed.name + " mode " + std::to_string(mode));
      Bytes input = seed.bytes;
      if (input.size() >= kDecompressControlBytes) input[3] = mode;
      checkParallelDecompressCapped(input.data(), input.size());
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

TEST(FuzzSeeds, DecoderWalkSeedsPass) {
  runSeeds(SeedTarget::kDecoderWalk, checkDecoderWalk);
}

TEST(FuzzSeeds, IndexReadSeedsPass) {
  runSeeds(SeedTarget::kIndexRead, checkIndexRead);
}

TEST(FuzzSeeds, IndexLoadSeedsPass) {
  runSeeds(SeedTarget::kIndexLoad, checkIndexLoad);
}

#ifdef KP2_FUZZ_LIST_CHECK
TEST(FuzzSeeds, ListSeedsPass) {
  runSeeds(SeedTarget::kList, checkList);
}
#endif

// The index load check once failed on the genuine form of a file of many
// blocks with one block damaged: the blocks after it read back through the
// index while the file decoder stops at the damage, which is right. Each read
// is compared with the block decoded on its own instead.
TEST(FuzzSeeds, IndexLoadOfAFileDamagedInOneBlock) {
  bool found = false;
  for (const Seed &seed : seedsFor(SeedTarget::kIndexLoad, ""))
    if (seed.name == "random-bytes-long-blocks-checksummed") {
      found = true;
      std::size_t formLen = seed.bytes[0] | std::size_t(seed.bytes[1]) << 8;
      std::size_t fileAt = kIndexLoadControlBytes + formLen;
      for (std::size_t at : {fileAt + 300, fileAt + 900, seed.bytes.size() - 200}) {
        SCOPED_TRACE(at);
        Bytes damaged = seed.bytes;
        damaged[at] ^= 0x20;
        checkIndexLoad(damaged.data(), damaged.size());
      }
    }
  EXPECT_TRUE(found);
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

// Releasing a block twice ends the run, though the pool keeps the memory
// and a sanitizer alone would not see the second release.
void releaseTwice() {
  AllocLedger ledger(1000);
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  ledger.install(strm);
  void *p = strm.kpalloc(strm.opaque, 100, 1);
  strm.kpfree(strm.opaque, p);
  strm.kpfree(strm.opaque, p);
}

TEST(FuzzChecksDeathTest, LedgerStopsADoubleRelease) {
  EXPECT_DEATH(releaseTwice(), "fuzz check failed");
}

// The ledger's count follows the blocks, whichever order they go back in.
TEST(FuzzChecks, LedgerCountsBlocksReleasedOutOfOrder) {
  AllocLedger ledger(1000);
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  ledger.install(strm);
  void *a = strm.kpalloc(strm.opaque, 100, 1);
  void *b = strm.kpalloc(strm.opaque, 200, 1);
  void *c = strm.kpalloc(strm.opaque, 300, 1);
  EXPECT_EQ(ledger.held(), 600u);
  strm.kpfree(strm.opaque, a);
  EXPECT_EQ(ledger.held(), 500u);
  strm.kpfree(strm.opaque, c);
  strm.kpfree(strm.opaque, b);
  EXPECT_EQ(ledger.held(), 0u);
  EXPECT_EQ(ledger.peak(), 600u);
}

TEST(BlockPool, ReleasedBlockComesBackForItsSizeOnlyAndRefilled) {
  BlockPool pool;
  unsigned char *a = static_cast<unsigned char *>(pool.take(5000));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], BlockPool::kFillByte);
  EXPECT_EQ(a[BlockPool::kFillBytes - 1], BlockPool::kFillByte);
  std::memset(a, 0, 5000);
  pool.give(a, 5000);
  EXPECT_EQ(pool.kept(), 5000u);
  void *other = pool.take(4999);
  EXPECT_NE(other, a);
  unsigned char *again = static_cast<unsigned char *>(pool.take(5000));
  EXPECT_EQ(again, a);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(again[0], BlockPool::kFillByte);
  EXPECT_EQ(again[BlockPool::kFillBytes - 1], BlockPool::kFillByte);
  pool.give(again, 5000);
  pool.give(other, 4999);
}

TEST(BlockPool, KeepsNoMoreThanItsBound) {
  BlockPool pool(10000);
  void *a = pool.take(6000);
  void *b = pool.take(6000);
  pool.give(a, 6000);
  pool.give(b, 6000);  // freed: 12000 bytes would pass the bound
  EXPECT_EQ(pool.kept(), 6000u);
}

TEST(BlockPool, ReleasedBlockIsPoisonedUntilTakenAgain) {
  if (!poisonChecked()) GTEST_SKIP() << "built without the address sanitizer";
  BlockPool pool;
  char *a = static_cast<char *>(pool.take(300));
  EXPECT_FALSE(bytePoisoned(a));
  EXPECT_FALSE(bytePoisoned(a + 299));
  pool.give(a, 300);
  EXPECT_TRUE(bytePoisoned(a));
  EXPECT_TRUE(bytePoisoned(a + 299));
  char *again = static_cast<char *>(pool.take(300));
  ASSERT_EQ(again, a);
  EXPECT_FALSE(bytePoisoned(a + 299));
  pool.give(again, 300);
}

TEST(GuardedWindow, OnlyTheOpenWindowIsUsable) {
  if (!poisonChecked()) GTEST_SKIP() << "built without the address sanitizer";
  GuardedWindow w;
  for (std::size_t len : {std::size_t(1), std::size_t(13), std::size_t(4096), std::size_t(70001)}) {
    SCOPED_TRACE(len);
    char *first = w.open(len);
    EXPECT_TRUE(bytePoisoned(first - 1));
    EXPECT_FALSE(bytePoisoned(first));
    EXPECT_FALSE(bytePoisoned(first + len - 1));
    EXPECT_TRUE(bytePoisoned(first + len));
    // The next window lies elsewhere, and the first is unusable again.
    char *second = w.open(len);
    EXPECT_NE(second, first);
    EXPECT_TRUE(bytePoisoned(first));
    EXPECT_TRUE(bytePoisoned(second + len));
    w.close();
    EXPECT_TRUE(bytePoisoned(second));
  }
}

TEST(GuardedWindow, WindowStartsFilled) {
  GuardedWindow w;
  char *p = w.open(100);
  std::memset(p, 0, 100);
  w.open(100);
  p = w.open(100);
  for (int i = 0; i < 100; i++) EXPECT_EQ(static_cast<unsigned char>(p[i]), 0xBE);
}

TEST(FuzzChecks, CappedDigitKeepsTheRestOfTheInput) {
  const struct {
    const char *what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"digit 9 becomes 3",
       {1, 2, 3, 4, 0x4B, 0x50, 0x68, '9', 7},
       {1, 2, 3, 4, 0x4B, 0x50, 0x68, '3', 7}},
      {"digit 4 becomes 1",
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '4'},
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '1'}},
      {"digit 8 becomes 2",
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '8'},
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '2'}},
      {"digit 2 stays", {0, 0, 0, 0, 0x4B, 0x50, 0x68, '2'}, {0, 0, 0, 0, 0x4B, 0x50, 0x68, '2'}},
      {"a bad digit stays",
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '0'},
       {0, 0, 0, 0, 0x4B, 0x50, 0x68, '0'}},
      {"no signature", {0, 0, 0, 0, 0x4B, 0x51, 0x68, '9'}, {0, 0, 0, 0, 0x4B, 0x51, 0x68, '9'}},
      {"header cut short", {0, 0, 0, 0, 0x4B, 0x50, 0x68}, {0, 0, 0, 0, 0x4B, 0x50, 0x68}},
      {"control bytes only", {0x4B, 0x50, 0x68, '9'}, {0x4B, 0x50, 0x68, '9'}},
      {"nothing", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(withCappedDigit(c.in.data(), c.in.size()), c.out);
  }
}

TEST(FuzzChecks, CappedWorkersKeepTheRestOfTheInput) {
  const struct {
    const char *what;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"nine workers become three", {9, 8, 1, 0xFF, 0x4B}, {9, 8, 1, 0xF9, 0x4B}},
      {"six workers become two", {0, 0, 5, 0x0C, 7}, {0, 0, 5, 0x08, 7}},
      {"three workers stay", {0, 0, 3, 0x81}, {0, 0, 3, 0x81}},
      {"a seed ending in three zero bits keeps nine", {0, 0, 0xF8, 0x07}, {0, 0, 0xF8, 0x07}},
      {"control bytes cut short", {0, 0, 1}, {0, 0, 1}},
      {"nothing", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = c.in;
    capWorkers(input);
    EXPECT_EQ(input, c.out);
  }
}

// The cycles of the links the decoder makes from a last column.
std::size_t linkCycles(const Bytes &last) {
  std::size_t next[256] = {};
  for (unsigned char c : last) next[c]++;
  for (std::size_t c = 0, sum = 0; c < 256; c++) {
    std::size_t k = next[c];
    next[c] = sum;
    sum += k;
  }
  std::vector<std::size_t> link(last.size());
  for (std::size_t i = 0; i < last.size(); i++) link[i] = next[last[i]]++;
  std::vector<bool> seen(last.size());
  std::size_t cycles = 0;
  for (std::size_t i = 0; i < last.size(); i++) {
    if (seen[i]) continue;
    cycles++;
    for (std::size_t j = i; !seen[j]; j = link[j]) seen[j] = true;
  }
  return cycles;
}

TEST(FuzzChecks, JoinedColumnIsOneCycleOfTheSameBytes) {
  auto drawn = [](std::size_t n, const char *from) {
    Bytes out(n);
    std::uint32_t x = 1;
    for (auto &b : out) {
      x = x * 1103515245u + 12345u;
      b = static_cast<unsigned char>(from[(x >> 16) % std::strlen(from)]);
    }
    return out;
  };
  auto runs = [](std::size_t n, const char *from) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; i++)
      out[i] = static_cast<unsigned char>(from[i * std::strlen(from) / n]);
    return out;
  };
  auto tiled = [](std::size_t n, const char *from) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; i++)
      out[i] = static_cast<unsigned char>(from[i % std::strlen(from)]);
    return out;
  };
  const struct {
    const char *what;
    Bytes column;
    std::size_t cycles;  // after joining
  } cases[] = {
      {"bytes at random", drawn(5000, "the walk of a block, byte after byte. "), 1},
      {"two values, one rare", drawn(5000, "aaaaaaaaaaaaab"), 1},
      {"each value in one long run", runs(6000, "aaaaaaaaaaaaab"), 1},
      {"a leading run of the least value", runs(2000, "ab"), 1},
      {"the least value last", runs(2000, "ba"), 1},
      {"tiled", tiled(3001, "abc"), 1},
      {"two places", {'a', 'b'}, 1},
      {"one value", Bytes(50, 'z'), 50},
      {"one place", {'q'}, 1},
      {"nothing", {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes joined = c.column;
    joinCycles(joined);
    EXPECT_EQ(linkCycles(joined), c.cycles);
    Bytes before = c.column, after = joined;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

}  // namespace
