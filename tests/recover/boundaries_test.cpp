// First pass on crafted bit streams: where candidates start and end, which
// are recorded, and what the pass reports.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "bit_builder.h"
#include "recover_fixture.h"

namespace {

// The four bytes of a stream header with block-size digit '1'.
void putHeader(BitBuilder &b) {
  // These four bytes are 32 bits, so a magic put straight after them starts at bit 32 and its
  // block at bit 80.
  for (unsigned char c : {0x4B, 0x50, 0x68, 0x31}) b.putByte(c);
}

// Each test builds its input in a BitBuilder, passes it through scan() and compares the result
// with positions it took from the builder's size() while building. A position is a bit index from
// the start of the file, and both ends of a span are inclusive.
class Kpak2recoverScan : public testing::Test {
 protected:
  ScanResult scan(const BitBuilder &b) {
    writeFile(path_, b.bytes());
    return scanFile(path_);
  }
  TempDir dir_;
  // Members are initialised in declaration order, so dir_ has to stay above path_, whose
  // initialiser uses it.
  std::string path_ = dir_ / "damaged.kp2";
};

// ---- magics at every bit offset

class Kpak2recoverMagicOffset : public Kpak2recoverScan,
                                public testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(Kpak2recoverMagicOffset, FindsBlockBetweenMagicsAtAnyOffset) {
  auto [offset, leadingIsBlock, trailingIsBlock] = GetParam();
  BitBuilder b;
  // Offsets 0 to 16 start the first magic at bits 32 to 48, so it meets each of the eight
  // positions within a byte at least twice. With offset 3 the magic starts at bit 35, the block at
  // 83, and its 200 bits end at 282.
  b.filler(32 + offset, offset + 1);
  leadingIsBlock ? b.blockMagic() : b.eosMagic();
  std::uint64_t start = b.size();
  b.filler(200, offset + 100);
  std::uint64_t end = b.size() - 1;
  trailingIsBlock ? b.blockMagic() : b.eosMagic();
  // The extra bits keep the second magic away from the end of the file. At most 16 + 7 = 23 bits
  // follow it.
  b.filler(16, 7).pad();

  ScanResult r = scan(b);
  ASSERT_FALSE(r.failed) << r.log;
  // currBlock goes up once for each magic of either kind, so the result is 2 in all four
  // combinations.
  EXPECT_EQ(r.currBlock, 2);
  EXPECT_EQ(r.recorded, (std::vector<Span>{{start, end}}));
}

// Range leaves out its upper end, so 17 offsets times two kinds of leading and two kinds of
// trailing magic give 68 cases.
INSTANTIATE_TEST_SUITE_P(Offsets, Kpak2recoverMagicOffset,
                         testing::Combine(testing::Range(0, 17), testing::Bool(), testing::Bool()));

// A file cut off at the front may begin inside a block magic. The window
// starts out all zero, so a magic whose leading zero bits were lost still
// opens the block after it.
TEST_F(Kpak2recoverScan, MagicCutAtFileStartStillOpensBlock) {
  BitBuilder b;
  b.put(kBlockMagic, 46);  // the magic's first two bits are zeros
  b.filler(300, 2);
  b.eosMagic().pad();
  ScanResult r = scan(b);
  // The shortened magic fills bits 0 to 45, so the block starts at 46 and ends at 46 + 300 - 1 =
  // 345.
  EXPECT_EQ(r.recorded, (std::vector<Span>{{46, 345}}));
}

// ---- minimum length of a recorded stretch

struct GapCase {
  std::uint64_t gap;  // bits between the end of one magic and the next
  bool recorded;
};

// GoogleTest picks this overload when it prints a parameter, so a failing case reads "gap 130"
// instead of a dump of the struct's bytes.
void PrintTo(const GapCase &c, std::ostream *os) {
  *os << "gap " << c.gap;
}

class Kpak2recoverGap : public Kpak2recoverScan, public testing::WithParamInterface<GapCase> {};

TEST_P(Kpak2recoverGap, RecordsOnlyStretchesLongerThan130Bits) {
  BitBuilder b;
  putHeader(b);
  b.blockMagic();
  // Header and first magic take 32 + 48 bits, so this is 80. A gap of 131 then spans bits 80 to
  // 210, and the next block starts at 210 + 48 + 1 = 259.
  std::uint64_t shortStart = b.size();
  b.filler(GetParam().gap, 3);
  b.blockMagic();
  std::uint64_t start = b.size();
  b.filler(300, 4);
  std::uint64_t end = b.size() - 1;
  b.eosMagic().pad();

  std::vector<Span> expected;
  // The end is only worked out for recorded gaps. With a gap of 0 it would lie one before the
  // start, which no inclusive span can express.
  if (GetParam().recorded) expected.push_back({shortStart, shortStart + GetParam().gap - 1});
  expected.push_back({start, end});
  ScanResult r = scan(b);
  // A stretch too short to be recorded still uses up a candidate number, so the three magics give
  // 3 whatever the gap.
  EXPECT_EQ(r.currBlock, 3);
  EXPECT_EQ(r.recorded, expected);
}

// 130 and 131 sit on the two sides of the limit. A gap of 0 puts the two magics back to back.
INSTANTIATE_TEST_SUITE_P(Gaps, Kpak2recoverGap,
                         testing::Values(GapCase{0, false}, GapCase{1, false}, GapCase{48, false},
                                         GapCase{130, false}, GapCase{131, true},
                                         GapCase{132, true}));

// ---- overlapping magics

struct OverlapCase {
  std::uint64_t first;
  int shift;  // bits from the first magic's first bit to the second's
  std::uint64_t second;
};

void PrintTo(const OverlapCase &c, std::ostream *os) {
  *os << std::hex << c.first << " then " << c.second << std::dec << " after " << c.shift;
}

class Kpak2recoverOverlap : public Kpak2recoverScan,
                            public testing::WithParamInterface<OverlapCase> {};

TEST_P(Kpak2recoverOverlap, SeesBothMagicsAndRecordsNothingBetween) {
  const OverlapCase &c = GetParam();
  BitBuilder b;
  putHeader(b);
  // Writes the first shift bits of the first magic, then the whole second one, whose leading bits
  // also complete the first. For two block magics at shift 45, the first ends in 001 and the
  // second begins with 001, so 45 + 48 = 93 bits hold both. The first magic covers bits 32 to 79
  // and the second 77 to 124. A stretch between them would run from 80 to 76, a length below zero
  // that must not be taken for a huge unsigned one.
  b.put(c.first >> (48 - c.shift), c.shift).put(c.second, 48);
  std::uint64_t start = b.size();
  b.filler(300, 5);
  std::uint64_t end = b.size() - 1;
  b.eosMagic().pad();

  ScanResult r = scan(b);
  // Both overlapping magics count, and so does the closing end-of-stream magic. A scan that
  // dropped its window after a match would miss the second one.
  EXPECT_EQ(r.currBlock, 3);
  EXPECT_EQ(r.recorded, (std::vector<Span>{{start, end}}));
}

// The only shifts at which the tail of one magic is the head of another.
INSTANTIATE_TEST_SUITE_P(Overlaps, Kpak2recoverOverlap,
                         testing::Values(OverlapCase{kBlockMagic, 45, kBlockMagic},
                                         OverlapCase{kEosMagic, 46, kBlockMagic},
                                         OverlapCase{kEosMagic, 47, kBlockMagic},
                                         OverlapCase{kEosMagic, 45, kEosMagic},
                                         OverlapCase{kEosMagic, 47, kEosMagic}));

// ---- the stretch after the last magic

class Kpak2recoverTrailingBits : public Kpak2recoverScan,
                                 public testing::WithParamInterface<int> {};

TEST_P(Kpak2recoverTrailingBits, ReportsLastCandidateFrom39BitsOn) {
  int trailing = GetParam();
  BitBuilder b;
  // Filler in front, not padding behind, makes the file a whole number of bytes, so exactly
  // trailing bits follow the last magic. For 39 the sum is 367, which leaves 7 over, so one filler
  // bit goes in. The outer % 8 turns a full 8 into 0, as for trailing 0, where the sum is 328.
  b.filler((8 - (32 + 48 + 200 + 48 + trailing) % 8) % 8, 9);
  putHeader(b);
  b.blockMagic();
  std::uint64_t start = b.size();
  b.filler(200, 10);
  std::uint64_t end = b.size() - 1;
  b.eosMagic();
  std::uint64_t tail = b.size();
  b.filler(trailing, 11);
  ASSERT_EQ(b.size() % 8, 0u);

  std::string expected =
      "   block 1 runs from " + std::to_string(start) + " to " + std::to_string(end) + "\n";
  // A combined CRC of 32 bits and at most 7 padding bits reach 39 only with the longest padding,
  // so the trailer of a sound file mostly goes unreported.
  if (trailing >= 39) {
    // The last position shown is the bit count of the file.
    expected += "   block 2 runs from " + std::to_string(tail) + " to " +
                std::to_string(tail + trailing) + " (incomplete)\n";
  }
  ScanResult r = scan(b);
  EXPECT_EQ(r.log, expected);
  // The tail is not recorded even at 200 bits, well over the 130-bit minimum, because no magic
  // closes it.
  EXPECT_EQ(r.recorded, (std::vector<Span>{{start, end}}));
}

// 38 and 39 straddle the reporting limit, and 0 ends the file on the last bit of a magic.
INSTANTIATE_TEST_SUITE_P(Tails, Kpak2recoverTrailingBits, testing::Values(0, 7, 38, 39, 40, 200));

TEST_F(Kpak2recoverScan, CandidateNumbersCountAllStretchesRecordedNumbersOnlyKeptOnes) {
  BitBuilder b;
  putHeader(b);
  b.blockMagic();
  std::uint64_t s1 = b.size();
  b.filler(200, 12).blockMagic().filler(50, 13).blockMagic();
  std::uint64_t e1 = s1 + 199;
  std::uint64_t s2 = b.size();
  // The length of 255 puts the tail at bit 729. The CRC then ends one bit past a byte boundary, at
  // 761, and 7 more bits complete the file at 768.
  b.filler(255, 14);
  std::uint64_t e2 = b.size() - 1;
  b.eosMagic();
  std::uint64_t tail = b.size();
  // Combined CRC, then 7 filler bits: a trailer long enough to be reported.
  b.put(0xdeadbeef, 32);
  b.filler((8 - b.size() % 8) % 8, 15);
  ASSERT_EQ(b.size() - tail, 39u) << "adjust the block lengths for a 7-bit padding";

  ScanResult r = scan(b);
  // The 50-bit stretch is candidate 2 but gets no line and no recorded number. The third candidate
  // is therefore shown as block 2, while the unfinished tail keeps its candidate number and is
  // shown as block 4.
  EXPECT_EQ(r.log, "   block 1 runs from " + std::to_string(s1) + " to " + std::to_string(e1) +
                       "\n   block 2 runs from " + std::to_string(s2) + " to " +
                       std::to_string(e2) + "\n   block 4 runs from " + std::to_string(tail) +
                       " to " + std::to_string(tail + 39) + " (incomplete)\n");
}

// ---- nothing to record

struct EmptyCase {
  const char *name;
  BitBuilder input;
};

void PrintTo(const EmptyCase &c, std::ostream *os) {
  *os << c.name;
}

class Kpak2recoverNothingRecorded : public Kpak2recoverScan,
                                    public testing::WithParamInterface<EmptyCase> {};

TEST_P(Kpak2recoverNothingRecorded, RecordsNoBlock) {
  // The log is left unchecked, since a long stretch after a lone magic may be reported as
  // incomplete without being recorded.
  ScanResult r = scan(GetParam().input);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(r.recorded.empty());
}

// The end-of-stream magic follows the header at once, with a zero combined CRC behind it: 32 + 48
// + 32 bits, or 14 whole bytes. The stretch before the magic is just the header.
BitBuilder emptyStream() {
  BitBuilder b;
  putHeader(b);
  return b.eosMagic().put(0, 32);
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Kpak2recoverNothingRecorded,
    testing::Values(EmptyCase{"EmptyFile", BitBuilder()},
                    EmptyCase{"NoMagic", BitBuilder().filler(8000, 16)},
                    EmptyCase{"SingleBlockMagic",
                              BitBuilder().filler(61, 17).blockMagic().filler(3000, 18).pad()},
                    EmptyCase{"SingleEosMagic", BitBuilder().eosMagic().filler(3000, 19)},
                    EmptyCase{"EmptyStream", emptyStream()}),
    [](const testing::TestParamInfo<EmptyCase> &info) { return info.param.name; });

// ---- the table limit

struct LimitCase {
  int magics;
  bool fails;
};

void PrintTo(const LimitCase &c, std::ostream *os) {
  *os << c.magics << " magics";
}

class Kpak2recoverTooManyBlocks : public Kpak2recoverScan,
                                  public testing::WithParamInterface<LimitCase> {};

TEST_P(Kpak2recoverTooManyBlocks, RefusesFromTheMagicThatWouldOpenCandidate50000) {
  BitBuilder b;
  // Each magic is 6 whole bytes, so no padding is needed. There are no bits between the magics or
  // after the last one, which is why a successful scan logs nothing.
  for (int i = 0; i < GetParam().magics; i++) b.blockMagic();
  ScanResult r = scan(b);
  EXPECT_EQ(r.failed, GetParam().fails);
  if (GetParam().fails) {
    EXPECT_EQ(r.log, "kpak2recover: `" + path_ +
                         "' appears to contain more than 50000 blocks\n"
                         "kpak2recover: and cannot be handled.  To fix, increase\n"
                         "kpak2recover: KP_MAX_HANDLED_BLOCKS in kpak2recover, and recompile.\n");
  } else {
    EXPECT_EQ(r.currBlock, GetParam().magics);
    EXPECT_EQ(r.log, "");
  }
}

// 49999 is the last count that passes. The case of 50001 shows that a further magic after the
// limit changes neither the result nor the message.
INSTANTIATE_TEST_SUITE_P(Limits, Kpak2recoverTooManyBlocks,
                         testing::Values(LimitCase{49999, false}, LimitCase{50000, true},
                                         LimitCase{50001, true}));

}  // namespace
