// The program's own arithmetic and name rules, tested where no file can
// reach them (counts of 2^32 bytes and more).
#include <gtest/gtest.h>

#include <cstring>

#include "files.h"
#include "uint64.h"

namespace {

using namespace kpak2;

// Takes the low half first. The largest 64-bit value has 20 digits, so 32 bytes hold it with its
// terminating zero.
std::string ascii(UInt32 lo, UInt32 hi) {
  UInt64 n;
  uInt64_from_UInt32s(&n, lo, hi);
  char buf[32];
  uInt64_toAscii(buf, &n);
  return buf;
}

TEST(cliCounts, DecimalTextIsExactBeyond32Bits) {
  struct Case {
    UInt32 lo, hi;
    const char *text;
  };
  // The middle rows step across 2^32, where the high half comes into play. For 5000000000 the high
  // half counts 4294967296 and the low half, 0x2A05F200, adds 705032704.
  const Case cases[] = {
      {0, 0, "0"},
      {7, 0, "7"},
      {1000, 0, "1000"},
      {0xFFFFFFFFu, 0, "4294967295"},
      {0, 1, "4294967296"},
      {1, 1, "4294967297"},
      {0x2A05F200u, 0x00000001u, "5000000000"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "18446744073709551615"},
  };
  for (const Case &c : cases) EXPECT_EQ(ascii(c.lo, c.hi), c.text);
}

TEST(cliCounts, ToAsciiLeavesTheValueAlone) {
  UInt64 n;
  uInt64_from_UInt32s(&n, 123456789u, 42u);
  UInt64 before = n;
  char buf[32];
  uInt64_toAscii(buf, &n);
  // Compares the stored bytes, so any change to the number made while its digits are worked out
  // would show.
  EXPECT_EQ(std::memcmp(before.b, n.b, 8), 0);
}

TEST(cliCounts, DivisionByTenAndConversions) {
  UInt64 n;
  uInt64_from_UInt32s(&n, 0x2A05F205u, 1u);  // 5000000005
  // Returns the remainder and leaves the quotient in n: 5000000005 gives 5, and n becomes
  // 500000000.
  EXPECT_EQ(uInt64_qrm10(&n), 5);
  EXPECT_EQ(uInt64_to_double(&n), 500000000.0);
  uInt64_from_UInt32s(&n, 0, 0);
  EXPECT_TRUE(uInt64_isZero(&n));
  // Only the top bit is set, so a zero test that skipped the high bytes would fail. The value 2^63
  // is exact in a double.
  uInt64_from_UInt32s(&n, 0, 0x80000000u);
  EXPECT_FALSE(uInt64_isZero(&n));
  EXPECT_EQ(uInt64_to_double(&n), 9223372036854775808.0);
}

TEST(cliNames, SuffixTestsAreExact) {
  EXPECT_TRUE(hasSuffix("a.kp2", ".kp2"));
  EXPECT_FALSE(hasSuffix("a.KP2", ".kp2"));
  // The name is shorter than the suffix, so no comparison may start before its beginning.
  EXPECT_FALSE(hasSuffix("kp2", ".kp2"));
  EXPECT_TRUE(hasSuffix(".kp2", ".kp2"));
  EXPECT_TRUE(hasSuffix("anything", ""));
  EXPECT_FALSE(hasSuffix("a.kp2x", ".kp2"));
}

TEST(cliNames, MapSuffixReplacesOnlyAMatch) {
  struct Case {
    const char *name, *oldSuffix, *newSuffix;
    bool matched;
    const char *result;
  };
  // An empty old suffix matches any name, so the new one is simply appended; ".kp" is not the end
  // of "x.kp2", which stays unchanged.
  const Case cases[] = {
      {"x.tkp2", ".tkp2", ".tar", true, "x.tar"}, {"x.tkp", ".tkp", ".tar", true, "x.tar"},
      {"x.kp2", ".kp2", "", true, "x"},           {"x.kp2", ".kp", "", false, "x.kp2"},
      {"x", "", ".out", true, "x.out"},
  };
  for (const Case &c : cases) {
    // mapSuffix edits the name in place, so the buffer needs room for a longer result, as when "x"
    // becomes "x.out".
    char buf[FILE_NAME_BUF];
    std::strcpy(buf, c.name);
    EXPECT_EQ(mapSuffix(buf, c.oldSuffix, c.newSuffix) != 0, c.matched) << c.name;
    EXPECT_STREQ(buf, c.result) << c.name;
  }
}

}  // namespace
