// One-shot buffer-to-buffer functions.
#include "file_test_util.h"

using namespace kp2test;

namespace {

// One row of the argument table. A null flag replaces that pointer with nullptr in the call, and
// expected also picks which checks run afterwards: a round trip for KP_OK, an untouched length for
// anything else.
struct CompressArgCase {
  const char *what;
  bool nullDest, nullDestLen, nullSource;
  int blockSize100k, verbosity, workFactor;
  int expected;
};

void PrintTo(const CompressArgCase &c, std::ostream *os) {
  *os << c.what;
}

class CompressArgs : public ::testing::TestWithParam<CompressArgCase> {};

TEST_P(CompressArgs, Result) {
  const CompressArgCase &c = GetParam();
  std::string src = textData(1000, 1);
  std::string dest(5000, '\0');
  // The length goes in as the room in dest and comes back as the compressed size, so a refused
  // call has to leave it at 5000.
  unsigned len = unsigned(dest.size());
  int ret =
      KP2_kpBuffToBuffCompress(c.nullDest ? nullptr : dest.data(), c.nullDestLen ? nullptr : &len,
                               c.nullSource ? nullptr : src.data(), unsigned(src.size()),
                               c.blockSize100k, c.verbosity, c.workFactor);
  EXPECT_EQ(ret, c.expected);
  if (c.expected == KP_OK) {
    dest.resize(len);
    EXPECT_EQ(decompressOneShot(dest, src.size()), src);
  } else {
    EXPECT_EQ(len, 5000u) << "*destLen unchanged";
  }
}

// The refused numbers sit just outside the accepted ones: block sizes 0 and 10 around 1 and 9,
// work factors -1 and 251 around 0 and 250. Each refused row has a single bad argument, so the
// error can only come from that one. The lambda turns the what field into the test name, which
// must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressArgs,
    ::testing::Values(CompressArgCase{"null_dest", true, false, false, 9, 0, 30, KP_PARAM_ERROR},
                      CompressArgCase{"null_destLen", false, true, false, 9, 0, 30, KP_PARAM_ERROR},
                      CompressArgCase{"null_source", false, false, true, 9, 0, 30, KP_PARAM_ERROR},
                      CompressArgCase{"block_0", false, false, false, 0, 0, 30, KP_PARAM_ERROR},
                      CompressArgCase{"block_10", false, false, false, 10, 0, 30, KP_PARAM_ERROR},
                      CompressArgCase{"verbosity_neg", false, false, false, 9, -1, 30,
                                      KP_PARAM_ERROR},
                      CompressArgCase{"verbosity_5", false, false, false, 9, 5, 30, KP_PARAM_ERROR},
                      CompressArgCase{"work_neg", false, false, false, 9, 0, -1, KP_PARAM_ERROR},
                      CompressArgCase{"work_251", false, false, false, 9, 0, 251, KP_PARAM_ERROR},
                      CompressArgCase{"block_1_work_0", false, false, false, 1, 0, 0, KP_OK},
                      CompressArgCase{"block_9_work_250", false, false, false, 9, 0, 250, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

// Compresses the same 610000 bytes, two long runs with text between them, with work factors 0 and
// 30 and expects identical output.
TEST(OneShot, WorkFactorZeroActsAsThirty) {
  std::string src = std::string(300000, 'z') + textData(10000, 2) + std::string(300000, 'y');
  std::string a(400000, '\0'), b(400000, '\0');
  unsigned la = unsigned(a.size()), lb = unsigned(b.size());
  ASSERT_EQ(KP2_kpBuffToBuffCompress(a.data(), &la, src.data(), unsigned(src.size()), 9, 0, 0),
            KP_OK);
  ASSERT_EQ(KP2_kpBuffToBuffCompress(b.data(), &lb, src.data(), unsigned(src.size()), 9, 0, 30),
            KP_OK);
  // Cuts both buffers to their reported lengths first, so a difference in size fails as well as a
  // difference in content.
  EXPECT_EQ(a.substr(0, la), b.substr(0, lb));
}

TEST(OneShot, EmptyInputGivesFourteenBytes) {
  // 14 is the exact fit, so this row shows that no spare room is needed; the larger rooms show
  // that the size does not depend on the room.
  for (unsigned room : {14u, 15u, 1000u}) {
    std::string dest(room, '\0');
    unsigned len = room;
    // A real byte to point at, because a null source is a parameter error and would hide the
    // empty-input case.
    char src = 0;
    EXPECT_EQ(KP2_kpBuffToBuffCompress(dest.data(), &len, &src, 0, 9, 0, 30), KP_OK);
    EXPECT_EQ(len, 14u);
    EXPECT_EQ(dest.substr(0, 4), "KPh9");
  }
}

// Output too small: KP_OUTBUFF_FULL, *destLen unchanged.
TEST(OneShot, CompressOutputTooSmall) {
  // Random bytes hardly shrink, so the output is far larger than the 1000 bytes of room in one of
  // the rows. The one-short row takes its size from compressOneShot, which uses work factor 0
  // while the call below uses 30; that is exact only because the two give the same output, as
  // WorkFactorZeroActsAsThirty checks.
  std::string big = randomData(50000, 3);
  struct Case {
    const char *what;
    std::string src;
    unsigned room;
    int expected;
  };
  // With no room and no input the finish call moves no byte, which the
  // compression stream answers with KP_SEQUENCE_ERROR; the one-shot function passes that code on.
  const Case cases[] = {
      {"empty_in_13", "", 13u, KP_OUTBUFF_FULL},
      {"empty_in_1", "", 1u, KP_OUTBUFF_FULL},
      {"empty_in_0", "", 0u, KP_SEQUENCE_ERROR},
      {"random_in_0", big, 0u, KP_OUTBUFF_FULL},  // input consumed: progress
      {"random_in_1000", big, 1000u, KP_OUTBUFF_FULL},
      {"random_in_one_short", big, unsigned(compressOneShot(big).size() - 1), KP_OUTBUFF_FULL},
  };
  for (const Case &c : cases) {
    // One byte more than the room that is reported, so that a room of 0 still comes with a pointer
    // to real storage.
    std::string dest(c.room + 1, '\0');
    unsigned len = c.room;
    // Stands in as the source when the input is empty, which keeps the pointer non-null while the
    // length is 0.
    char dummy = 0;
    EXPECT_EQ(KP2_kpBuffToBuffCompress(dest.data(), &len,
                                       c.src.empty() ? &dummy : const_cast<char *>(c.src.data()),
                                       unsigned(c.src.size()), 9, 0, 30),
              c.expected)
        << c.what;
    EXPECT_EQ(len, c.room) << c.what << ": *destLen unchanged";
  }
}

// Takes five inputs through three block sizes and both values of small, 30 decompressions in all.
// The inputs run from empty and one byte to random data and a million equal bytes.
TEST(OneShot, RoundTripsInBothModes) {
  for (const std::string &src : {std::string(""), std::string("a"), textData(123456, 4),
                                 randomData(250000, 5), std::string(1000000, '\0')}) {
    for (int bs : {1, 5, 9}) {
      std::string z = compressOneShot(src, bs);
      // The fourth byte of the stream is the block size as a digit, so bs 5 gives '5'.
      EXPECT_EQ(z[3], char('0' + bs));
      for (int small : {0, 1}) {
        // One byte more than needed, so len has to come back smaller than it went in: for the
        // empty input it goes in as 1 and must return 0.
        std::string out(src.size() + 1, '\0');
        unsigned len = unsigned(out.size());
        ASSERT_EQ(
            KP2_kpBuffToBuffDecompress(out.data(), &len, z.data(), unsigned(z.size()), small, 0),
            KP_OK);
        EXPECT_EQ(len, src.size());
        EXPECT_EQ(out.substr(0, len), src);
      }
    }
  }
}

struct DecompressArgCase {
  const char *what;
  bool nullDest, nullDestLen, nullSource;
  int small, verbosity;
  int expected;
};

void PrintTo(const DecompressArgCase &c, std::ostream *os) {
  *os << c.what;
}

class DecompressArgs : public ::testing::TestWithParam<DecompressArgCase> {};

// Uses a complete, valid stream in all rows, so an error can only come from the arguments under
// test.
TEST_P(DecompressArgs, Result) {
  const DecompressArgCase &c = GetParam();
  std::string src = textData(1000, 6);
  std::string z = compressOneShot(src);
  std::string dest(5000, '\0');
  unsigned len = unsigned(dest.size());
  int ret = KP2_kpBuffToBuffDecompress(
      c.nullDest ? nullptr : dest.data(), c.nullDestLen ? nullptr : &len,
      c.nullSource ? nullptr : z.data(), unsigned(z.size()), c.small, c.verbosity);
  EXPECT_EQ(ret, c.expected);
  if (c.expected == KP_OK) {
    EXPECT_EQ(dest.substr(0, len), src);
  } else {
    // The room passed in was 5000; a refused call must not overwrite it with a partial or zero
    // count.
    EXPECT_EQ(len, 5000u);
  }
}

// small accepts 0 and 1 only, so -1 and 2 are the nearest refused values; for verbosity the
// refused values tried are -1 and 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressArgs,
    ::testing::Values(DecompressArgCase{"null_dest", true, false, false, 0, 0, KP_PARAM_ERROR},
                      DecompressArgCase{"null_destLen", false, true, false, 0, 0, KP_PARAM_ERROR},
                      DecompressArgCase{"null_source", false, false, true, 0, 0, KP_PARAM_ERROR},
                      DecompressArgCase{"small_2", false, false, false, 2, 0, KP_PARAM_ERROR},
                      DecompressArgCase{"small_neg", false, false, false, -1, 0, KP_PARAM_ERROR},
                      DecompressArgCase{"verbosity_neg", false, false, false, 0, -1,
                                        KP_PARAM_ERROR},
                      DecompressArgCase{"verbosity_5", false, false, false, 0, 5, KP_PARAM_ERROR},
                      DecompressArgCase{"small_1", false, false, false, 1, 0, KP_OK},
                      DecompressArgCase{"small_0", false, false, false, 0, 0, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

// Truncated input: KP_UNEXPECTED_EOF when room was left in dest,
// KP_OUTBUFF_FULL when dest filled up first; *destLen unchanged in both.
TEST(OneShot, TruncatedInputVersusFullOutput) {
  std::string src = textData(200000, 7);
  std::string z = compressOneShot(src, 1);  // two blocks
  struct Case {
    const char *what;
    size_t keep;    // bytes of z given
    unsigned room;  // size of dest
    int expected;
  };
  // The room of 1000000 is far above the 200000 bytes of data, so in those rows only the input can
  // run out. With a room of 10 the output fills first, even when half of the input is missing. The
  // last row shows that an exact fit succeeds once the whole stream is there, while 199999 bytes
  // of room is one too few.
  const Case cases[] = {
      {"nothing_given", 0, 1000000, KP_UNEXPECTED_EOF},
      {"header_only", 4, 1000000, KP_UNEXPECTED_EOF},
      {"half_room_left", z.size() / 2, 1000000, KP_UNEXPECTED_EOF},
      {"one_short_room_left", z.size() - 1, 1000000, KP_UNEXPECTED_EOF},
      // All data delivered and dest exactly full, trailer missing: the call
      // cannot tell this from a dest that is too small.
      {"one_short_exact_room", z.size() - 1, unsigned(src.size()), KP_OUTBUFF_FULL},
      {"half_tiny_room", z.size() / 2, 10, KP_OUTBUFF_FULL},
      {"whole_tiny_room", z.size(), 10, KP_OUTBUFF_FULL},
      {"whole_one_short", z.size(), unsigned(src.size() - 1), KP_OUTBUFF_FULL},
      {"whole_no_room", z.size(), 0, KP_OUTBUFF_FULL},
      {"whole_exact_room", z.size(), unsigned(src.size()), KP_OK},
  };
  for (const Case &c : cases) {
    std::string dest(size_t(c.room) + 1, '\0');
    // Carries the room in and the size out: whole_exact_room enters and leaves with 200000, while
    // whole_one_short must still hold 199999 after the error.
    unsigned len = c.room;
    std::string in = z.substr(0, c.keep);
    char dummy = 0;
    int ret = KP2_kpBuffToBuffDecompress(dest.data(), &len, in.empty() ? &dummy : in.data(),
                                         unsigned(in.size()), 0, 0);
    EXPECT_EQ(ret, c.expected) << c.what;
    if (c.expected == KP_OK) {
      EXPECT_EQ(len, src.size()) << c.what;
      EXPECT_EQ(dest.substr(0, len), src) << c.what;
    } else {
      EXPECT_EQ(len, c.room) << c.what << ": *destLen unchanged";
    }
  }
}

TEST(OneShot, OnlyTheFirstStreamIsDecoded) {
  std::string a = textData(5000, 8), b = textData(6000, 9);
  // Neither the second valid stream nor the bytes that are no stream at all may turn the result
  // into an error or add to the output.
  std::string z = compressOneShot(a) + compressOneShot(b) + "garbage";
  std::string out(20000, '\0');
  unsigned len = unsigned(out.size());
  EXPECT_EQ(KP2_kpBuffToBuffDecompress(out.data(), &len, z.data(), unsigned(z.size()), 0, 0),
            KP_OK);
  // len shrinks from 20000 to the 5000 bytes of the first stream; a longer result would fail this
  // comparison too.
  EXPECT_EQ(out.substr(0, len), a);
}

TEST(OneShot, DamagedInput) {
  std::string src = textData(20000, 10);
  std::string z = compressOneShot(src);
  struct Case {
    const char *what;
    size_t pos;
    char mask;
    int expected;
  };
  // Each mask has one bit set, so the XOR below damages a single bit. At position 3 it turns the
  // level digit '9' (0x39) into 'y' (0x79), which is reported as a bad magic like damage to the
  // first byte. Damage in the middle lies past the header and is reported as a data error instead.
  for (const Case &c : {Case{"magic", 0, 0x01, KP_DATA_ERROR_MAGIC},
                        Case{"level_char", 3, 0x40, KP_DATA_ERROR_MAGIC},
                        Case{"middle", z.size() / 2, 0x08, KP_DATA_ERROR}}) {
    std::string bad = z;
    bad[c.pos] ^= c.mask;
    std::string out(30000, '\0');
    unsigned len = unsigned(out.size());
    EXPECT_EQ(KP2_kpBuffToBuffDecompress(out.data(), &len, bad.data(), unsigned(bad.size()), 0, 0),
              c.expected)
        << c.what;
    EXPECT_EQ(len, 30000u) << c.what;
  }
}

}  // namespace
