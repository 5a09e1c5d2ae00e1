// Code lengths, canonical codes and decode tables for the documented examples.
#include "format/huffman.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/types.h"

namespace {

// Checks the Huffman routines against worked examples and then against each other. The two helpers
// turn frequencies into code lengths and lengths into codes, converting between the library's byte
// arrays and plain ints so that failures print as numbers. The last test chains them: frequencies
// give lengths, lengths give codes and decode tables, and each code must lead back to its symbol.
std::vector<int> lengthsFor(std::vector<Int32> freq, Int32 maxLen) {
  std::vector<UChar> len(freq.size());
  KP2_hbMakeCodeLengths(len.data(), freq.data(), Int32(freq.size()), maxLen);
  return std::vector<int>(len.begin(), len.end());
}

std::vector<Int32> codesFor(std::vector<int> lens) {
  std::vector<UChar> l(lens.begin(), lens.end());
  std::vector<Int32> code(l.size());
  int mn = 32, mx = 0;
  // The assigner needs the shortest and longest length in use; 32 and 0 are starting values that
  // any real length replaces.
  for (int v : lens) mn = std::min(mn, v), mx = std::max(mx, v);
  KP2_hbAssignCodes(code.data(), l.data(), mn, mx, Int32(l.size()));
  return code;
}

struct LengthCase {
  std::vector<Int32> freq;
  Int32 maxLen;
  std::vector<int> lengths;
};

}  // namespace

TEST(Huffman, CodeLengthsOfDocumentedExamples) {
  const LengthCase cases[] = {
      {{10, 1, 1}, 17, {1, 2, 2}},
      {{0, 0, 0}, 17, {2, 2, 1}},
      {{5, 5, 5, 5, 5}, 17, {3, 3, 2, 2, 2}},
      {{1, 1, 2, 3, 5, 8, 13, 21}, 17, {7, 7, 6, 5, 4, 3, 2, 1}},
      {{1, 1, 2, 3, 5, 8, 13, 21}, 4, {4, 4, 4, 4, 3, 3, 2, 2}},
  };
  for (const auto &c : cases) EXPECT_EQ(lengthsFor(c.freq, c.maxLen), c.lengths);
}

TEST(Huffman, EverySymbolGetsALengthWithinTheLimit) {
  std::vector<Int32> freq(258, 0);
  for (int i = 0; i < 258; i++)
    freq[i] = (i % 7 == 0) ? 0 : (1 << (i % 12));  // sums stay within the 24-bit frequency field
  for (int maxLen : {17, 20}) {
    for (int l : lengthsFor(freq, maxLen)) {
      EXPECT_GE(l, 1);
      EXPECT_LE(l, maxLen);
    }
  }
}

TEST(Huffman, CanonicalCodes) {
  // The shorter code comes first: symbol 0 takes 0, and the next value, shifted to two bits, gives
  // 10 and then 11.
  EXPECT_EQ(codesFor({1, 2, 2}), (std::vector<Int32>{0b0, 0b10, 0b11}));
  EXPECT_EQ(codesFor({3, 3, 2, 2, 2}), (std::vector<Int32>{0b110, 0b111, 0b00, 0b01, 0b10}));
}

TEST(Huffman, DecodeTablesOfFiveEqualFrequencies) {
  UChar len[5] = {3, 3, 2, 2, 2};
  Int32 limit[23], base[23], perm[258];
  KP2_hbCreateDecodeTables(limit, base, perm, len, 2, 3, 5);
  // The two-bit codes are 00, 01 and 10, so the largest is 2; the three-bit codes end at 111,
  // which is 7.
  EXPECT_EQ(limit[2], 2);
  EXPECT_EQ(limit[3], 7);
  // Code 110 is 6, and 6 - 3 = 3 is the index in perm where symbol 0 stands.
  EXPECT_EQ(base[3], 3);
  EXPECT_EQ(std::vector<Int32>(perm, perm + 5), (std::vector<Int32>{2, 3, 4, 0, 1}));
}

// Decoding each code with the tables gives back its symbol.
TEST(Huffman, DecodeTablesInvertTheCodes) {
  std::vector<Int32> freq = {1, 1, 2, 3, 5, 8, 13, 21, 0, 4, 4, 4};
  std::vector<int> lens = lengthsFor(freq, 17);
  std::vector<Int32> code = codesFor(lens);
  std::vector<UChar> l(lens.begin(), lens.end());
  int mn = 32, mx = 0;
  for (int v : lens) mn = std::min(mn, v), mx = std::max(mx, v);
  Int32 limit[23], base[23], perm[258];
  KP2_hbCreateDecodeTables(limit, base, perm, l.data(), mn, mx, Int32(l.size()));
  for (size_t sym = 0; sym < l.size(); sym++) {
    int L = mn;
    // Start with the top mn bits of the code, as a decoder would after its first read.
    Int32 v = code[sym] >> (lens[sym] - L);
    // A value above limit[L] belongs to a longer code, so one more bit is taken. The shift stays
    // non-negative only while L has not passed the symbol's own length.
    while (v > limit[L]) {
      L++;
      v = code[sym] >> (lens[sym] - L);
    }
    EXPECT_EQ(L, lens[sym]);
    EXPECT_EQ(perm[v - base[L]], Int32(sym));
  }
}
