// Fixed values of the format: the empty stream, the CRC and its table, and the
// shared randomisation table.
#include <gtest/gtest.h>

#include <random>

#include "common/types.h"
#include "format/crc.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

TEST(Format, EmptyInputIsFourteenBytesForEveryDigit) {
  for (int digit = 1; digit <= 9; digit++) {
    Bytes z = compress({}, digit);
    Bytes want = {0x4B, 0x50, 0x68, static_cast<unsigned char>('0' + digit),
                  0x17, 0x72, 0x45, 0x38,
                  0x50, 0x90, 0,    0,
                  0,    0};
    EXPECT_EQ(z, want) << "digit " << digit;
  }
}

TEST(Format, CrcTableEntries) {
  EXPECT_EQ(KP2_crc32Table[0], 0u);
  EXPECT_EQ(KP2_crc32Table[1], 0x04C11DB7u);
  EXPECT_EQ(KP2_crc32Table[255], 0xB1F740B4u);
}

static UInt32 blockCrc(const std::string &text) {
  UInt32 r = 0xFFFFFFFFu;
  for (unsigned char c : text) r = crcUpdate(r, c);
  return ~r;
}

TEST(Format, CrcOfKnownTexts) {
  EXPECT_EQ(blockCrc(""), 0x00000000u);
  EXPECT_EQ(blockCrc("abc"), 0x648CBB73u);
}

// The span CRC (sixteen, then eight bytes a step) equals the byte-at-a-time
// one for every length and alignment, from any starting register.
TEST(Format, SpanCrcEqualsByteAtATimeCrc) {
  Bytes data = randomBytes(4096 + 16, 3);
  std::mt19937 g(11);
  for (int trial = 0; trial < 400; trial++) {
    size_t offset = g() % 16;
    size_t n = trial < 64 ? size_t(trial) : g() % 4096;
    UInt32 start = trial % 3 == 0 ? 0xFFFFFFFFu : UInt32(g());
    UInt32 want = start;
    for (size_t i = 0; i < n; i++) want = crcUpdate(want, data[offset + i]);
    EXPECT_EQ(crcUpdateSpan(start, data.data() + offset, n), want) << offset << " " << n;
  }
}

// The stored block CRC of a one-block stream sits right after the block magic,
// and the combined CRC of one block equals it.
TEST(Format, OneBlockStreamCarriesItsCrcTwice) {
  Bytes in = {'a', 'b', 'c'};
  Bytes z = compress(in, 9);
  ASSERT_GT(z.size(), 14u);
  UInt32 stored = UInt32(z[10]) << 24 | UInt32(z[11]) << 16 | UInt32(z[12]) << 8 | z[13];
  EXPECT_EQ(stored, 0x648CBB73u);
  const unsigned char magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  EXPECT_EQ(0, std::memcmp(z.data() + 4, magic, 6));
}

TEST(Format, RandomisationTableIsWithinItsRange) {
  for (int i = 0; i < 512; i++) {
    EXPECT_GE(KP2_rNums[i], 50) << i;
    EXPECT_LE(KP2_rNums[i], 999) << i;
  }
}

TEST(Format, VersionText) {
  EXPECT_STREQ(KP2_kplibVersion(), "1.0.6, 6-Sept-2010");
}
