// Compression followed by decompression gives back the input, across a table
// of inputs, block sizes, work factors, call patterns and both decoder modes.
#include <gtest/gtest.h>

#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// Named inputs are compressed and then decompressed in both decoder modes, and the result must
// match in code, bytes and input consumed. Most tests go through expectRoundTrip, which uses the
// library's helpers for the two directions. The call-pattern test instead compares compressed
// streams with each other, and the flush test drives the compressor's stream calls by hand.
struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"empty", {}});
  v.push_back({"one byte", {'x'}});
  for (int n : {2, 3, 4, 5, 6, 254, 255, 256, 257, 259, 260, 300})
    v.push_back({"run of " + std::to_string(n), Bytes(size_t(n), 'r')});
  Bytes all(256);
  for (int i = 0; i < 256; i++) all[i] = static_cast<unsigned char>(i);
  v.push_back({"all byte values", all});
  v.push_back({"random", randomBytes(300000, 7)});
  v.push_back({"text", textBytes(250000, 8)});
  Bytes rep;
  while (rep.size() < 200000) rep.insert(rep.end(), {'a', 'b', 'c', 'a', 'b'});
  v.push_back({"repetitive", rep});
  Bytes zeros(1500000, 0);
  // Splits the zeros into runs of 700000 and 799999 bytes.
  zeros[700000] = 1;
  v.push_back({"long zero runs", zeros});
  Bytes mixed = randomBytes(50000, 9);
  mixed.insert(mixed.end(), 40000, 'z');
  v.push_back({"random then run", mixed});
  return v;
}

// Inputs with no repeated neighbours fill a block at exactly 100000*d - 19
// input bytes; sizes around that cross the block boundary.
Bytes distinctNeighbours(size_t n) {
  Bytes b(n);
  // Neighbours differ even at the wrap, where 252 is followed by 0.
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i % 253);
  return b;
}

// An empty input must also give a non-empty stream. The consumed count shows that the decoder
// reads through to the stream's last byte.
void expectRoundTrip(const Bytes &in, int digit, int wf, const std::string &what) {
  Bytes z = compress(in, digit, wf);
  ASSERT_FALSE(z.empty()) << what;
  for (int small : {0, 1}) {
    DecodeResult r = decompress(z, small);
    EXPECT_EQ(r.rc, KP_STREAM_END) << what << " small=" << small;
    EXPECT_TRUE(r.out == in) << what << " small=" << small;
    EXPECT_EQ(r.consumed, z.size()) << what;
  }
}

}  // namespace

TEST(RoundTrip, TableOfInputs) {
  for (const auto &in : inputs()) expectRoundTrip(in.data, 9, 0, in.name);
}

TEST(RoundTrip, BlockBoundaries) {
  for (int digit : {1, 9}) {
    // This is 99981 bytes for digit 1 and 899981 for digit 9. One byte more needs a second block,
    // and 2 * full + 1 needs a third.
    size_t full = size_t(100000 * digit - 19);
    for (size_t n : {full - 1, full, full + 1, 2 * full, 2 * full + 1})
      expectRoundTrip(distinctNeighbours(n), digit, 0,
                      "digit " + std::to_string(digit) + " size " + std::to_string(n));
  }
}

TEST(RoundTrip, WorkFactors) {
  Bytes periodic(120000);
  // The period of 8 divides 120000, so rotations that are 8 apart are identical and a sort cannot
  // tell them apart by content.
  for (size_t i = 0; i < periodic.size(); i++) periodic[i] = "xyxyxyxz"[i % 8];
  for (int wf : {1, 30, 250}) {
    expectRoundTrip(textBytes(120000, 11), 2, wf, "text wf " + std::to_string(wf));
    expectRoundTrip(periodic, 2, wf, "periodic wf " + std::to_string(wf));
  }
}

// Every work factor gives the same bytes when no fallback is needed, and the
// result does not depend on how the caller cuts the windows.
TEST(RoundTrip, OutputIndependentOfCallPattern) {
  Bytes in = textBytes(30000, 12);
  Bytes whole = compress(in, 1);
  EXPECT_EQ(compress(in, 1, 0, 1, 0), whole);
  EXPECT_EQ(compress(in, 1, 0, 0, 1), whole);
  EXPECT_EQ(compress(in, 1, 0, 7, 13), whole);
  for (int small : {0, 1}) {
    DecodeResult a = decompress(whole, small, 1, 0);
    DecodeResult b = decompress(whole, small, 0, 1);
    EXPECT_EQ(a.rc, KP_STREAM_END);
    EXPECT_EQ(b.rc, KP_STREAM_END);
    EXPECT_TRUE(a.out == in);
    EXPECT_TRUE(b.out == in);
  }
}

TEST(RoundTrip, FlushesInMidStream) {
  Bytes in = textBytes(50000, 13);
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpCompressInit(&s, 1, 0, 0), KP_OK);
  Bytes z;
  char buf[4096];
  size_t pos = 0;
  // Neighbouring entries bound one input window, giving pieces of 1, 999, 4, 29000 and 20000
  // bytes.
  const size_t cuts[] = {0, 1, 1000, 1004, 30000, in.size()};
  for (size_t c = 1; c < std::size(cuts); c++) {
    s.next_in = cp(in) + pos;
    s.avail_in = unsigned(cuts[c] - pos);
    // Each window but the last ends in a flush; the last one finishes the stream.
    int action = c + 1 == std::size(cuts) ? KP_FINISH : KP_FLUSH;
    int rc;
    // One action can take several calls when its output exceeds the buffer. Only the output window
    // is renewed, as the input must stay as the compressor left it.
    do {
      s.next_out = buf;
      s.avail_out = sizeof buf;
      rc = KP2_kpCompress(&s, action);
      z.insert(z.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == KP_FLUSH_OK || rc == KP_FINISH_OK);
    // A completed flush returns to the running state, which is what lets the next window bring new
    // input.
    EXPECT_EQ(rc, action == KP_FINISH ? KP_STREAM_END : KP_RUN_OK);
    pos = cuts[c];
  }
  KP2_kpCompressEnd(&s);
  DecodeResult r = decompress(z);
  EXPECT_EQ(r.rc, KP_STREAM_END);
  EXPECT_TRUE(r.out == in);
}

TEST(RoundTrip, CorpusFiles) {
  for (const char *f : {"canterbury/alice29.txt", "canterbury/kennedy.xls", "canterbury/ptt5",
                        "artificial/aaa.txt", "artificial/random.txt", "calgary/obj2"}) {
    KP2_SKIP_WITHOUT_CORPUS(f);
    Bytes in = corpusBytes(f);
    // An empty result would make the round trip pass without testing the file.
    ASSERT_FALSE(in.empty()) << f;
    expectRoundTrip(in, 9, 0, f);
  }
}
