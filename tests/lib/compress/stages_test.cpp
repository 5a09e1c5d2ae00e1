// The compression stages seen through the compression state: the run-length
// stage, the block-full threshold and the zero-run coding of move-to-front.
#include <gtest/gtest.h>

#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/compress_state.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// A compression stream whose state the test can look into.
struct OpenCompressor {
  kp_stream strm = freshStream();
  EState *s = nullptr;
  explicit OpenCompressor(int digit) {
    EXPECT_EQ(KP2_kpCompressInit(&strm, digit, 0, 0), KP_OK);
    s = static_cast<EState *>(strm.state);
  }
  ~OpenCompressor() { KP2_kpCompressEnd(&strm); }
  int run(const Bytes &in, unsigned outRoom, char *out) {
    strm.next_in = cp(in);
    strm.avail_in = unsigned(in.size());
    strm.next_out = out;
    strm.avail_out = outRoom;
    return KP2_kpCompress(&strm, KP_RUN);
  }
};

}  // namespace

TEST(RunLengthStage, RunsBecomeBlockBytes) {
  struct Case {
    int runLength;
    Bytes block;
  };
  const Case cases[] = {
      {1, {'a', 'z'}},
      {3, {'a', 'a', 'a', 'z'}},
      {4, {'a', 'a', 'a', 'a', 0, 'z'}},
      {255, {'a', 'a', 'a', 'a', 251, 'z'}},
      {256, {'a', 'a', 'a', 'a', 251, 'a', 'z'}},
  };
  for (const auto &c : cases) {
    OpenCompressor oc(1);
    Bytes in(size_t(c.runLength), 'a');
    in.push_back('z');
    in.push_back('q');  // makes 'z' leave the pending run
    char out[16];
    ASSERT_EQ(oc.run(in, sizeof out, out), KP_RUN_OK);
    Bytes block(oc.s->block, oc.s->block + oc.s->nblock);
    EXPECT_EQ(block, c.block) << "run of " << c.runLength;
    EXPECT_TRUE(oc.s->inUse[int('a')]);
    if (c.runLength >= 4) {
      EXPECT_TRUE(oc.s->inUse[c.block[4]]);
    }
  }
}

// With no byte equal to its predecessor, a digit-1 block is full at exactly
// 99981 bytes; the byte taken last stays pending for the next block.
TEST(RunLengthStage, BlockFillsAtThreshold) {
  OpenCompressor oc(1);
  Bytes in(150000);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<unsigned char>(i % 251);
  char out[1];
  ASSERT_EQ(oc.run(in, sizeof out, out), KP_RUN_OK);
  EXPECT_EQ(oc.s->state, KP_STATE_OUTPUT);
  EXPECT_EQ(oc.s->nblock, 99981);
  EXPECT_EQ(oc.strm.total_in_lo32, 99982u);
  EXPECT_EQ(oc.s->state_in_len, 1);
}

TEST(MoveToFront, ZeroRunDigits) {
  struct Case {
    int run;
    std::vector<UInt16> symbols;  // EOB of a one-value block is 2
  };
  const Case cases[] = {
      {1, {0, 2}},    {2, {1, 2}},    {3, {0, 0, 2}},    {4, {1, 0, 2}},
      {5, {0, 1, 2}}, {6, {1, 1, 2}}, {7, {0, 0, 0, 2}}, {14, {1, 1, 1, 2}},
  };
  for (const auto &c : cases) {
    OpenCompressor oc(1);
    EState *s = oc.s;
    s->nblock = c.run;
    for (int i = 0; i < c.run; i++) {
      s->block[i] = 'x';
      s->ptr[i] = UInt32(i);
    }
    for (int i = 0; i < 256; i++) s->inUse[i] = False;
    s->inUse[int('x')] = True;
    generateMTFValues(s);
    EXPECT_EQ(s->nInUse, 1);
    std::vector<UInt16> got(s->mtfv, s->mtfv + s->nMTF);
    EXPECT_EQ(got, c.symbols) << "run of " << c.run;
  }
}

TEST(MoveToFront, PositionsAndFrequencies) {
  // Sorted order of "bab" rotations is irrelevant here: ptr is given directly,
  // so the preceding bytes are block[ptr[i]-1].
  OpenCompressor oc(1);
  EState *s = oc.s;
  const char *text = "abcab";
  s->nblock = 5;
  for (int i = 0; i < 5; i++) {
    s->block[i] = UChar(text[i]);
    s->ptr[i] = UInt32((i + 1) % 5);  // preceding bytes in order: a b c a b
  }
  for (int i = 0; i < 256; i++) s->inUse[i] = False;
  s->inUse[int('a')] = s->inUse[int('b')] = s->inUse[int('c')] = True;
  generateMTFValues(s);
  // list a b c: a->ZRUN1, b->pos1 (sym2), c->pos2 (sym3), a->pos2 (3), b->pos2 (3), EOB=4
  std::vector<UInt16> want = {0, 2, 3, 3, 3, 4};
  EXPECT_EQ(std::vector<UInt16>(s->mtfv, s->mtfv + s->nMTF), want);
  EXPECT_EQ(s->mtfFreq[3], 3);
  EXPECT_EQ(s->mtfFreq[4], 1);
}
