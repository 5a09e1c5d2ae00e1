// The parts of parallel compression on their own: a block coded alone is the
// block the serial stream holds after its header, the block boundary scan
// agrees with the block fill, and bit splicing agrees with writing the bits
// one at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/block_fill.h"
#include "compress/compress_state.h"
#include "compress/workspace.h"
#include "compress_driver.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/bit_splice.h"
#include "parallel/block_splitter.h"

using namespace kpptest;

namespace {

// Compares each building block of the parallel engine with a simpler reference. A block coded by
// itself is matched bit for bit with a one-block serial stream, splitScan() is matched with the
// byte-by-byte BlockFill, and the bit sink with a plain list of bits. FillRef owns the buffer and
// state for the fill reference, and bitAt() reads the streams in the first comparison.
struct FillRef {
  std::vector<UChar> block;
  EState s{};
  explicit FillRef(Int32 cap) : block(std::size_t(cap) + 16) {
    // The state points into the vector, so the vector must not be resized while s is in use.
    s.block = block.data();
    clearBlock(&s);
    initRun(&s);
  }
};

int bitAt(const Bytes &b, UInt64 i) {
  // Bits count from the top of each byte: bit 10 is in byte 1, shifted down by 5.
  return (b[i / 8] >> (7 - i % 8)) & 1;
}

TEST(BlockAlone, CodesTheBitsASerialStreamHoldsAfterItsHeader) {
  KP2_SKIP_WITHOUT_CORPUS("");
  for (const Bytes &in :
       {textBytes(90000, 1), runBytes(50000, 2, 300), readCorpus("calgary/geo"), Bytes(1, 'q')}) {
    Bytes stream = compressWhole(in, 9, 1);
    kp_stream hooks{};
    hooks.kpalloc = [](void *, int n, int m) { return std::malloc(size_t(n) * size_t(m)); };
    hooks.kpfree = [](void *, void *p) { std::free(p); };
    EState *ws = newCompressWorkspace(&hooks, 9);
    ASSERT_NE(nullptr, ws);
    // The workspace is used without a stream init, so these fields are set by hand before filling.
    ws->verbosity = 0;
    ws->workFactor = 30;
    ws->diag = nullptr;
    fillWholeBlock(ws, in.data(), UInt32(in.size()));
    // The bit comparison below holds only if the whole input fits in a single block.
    ASSERT_LT(ws->nblock, blockFillLimit(9)) << "one block only";
    Bytes out(codedBlockBytesMax(ws->nblock));
    UInt64 bits = compressBlockAlone(ws, out.data());
    // Header, the block, then the 48-bit end marker, the CRC and padding.
    ASSERT_EQ((32 + bits + 80 + 7) / 8, stream.size());
    for (UInt64 i = 0; i < bits; i++) ASSERT_EQ(bitAt(stream, 32 + i), bitAt(out, i)) << i;
    UInt32 stored = 0;
    // The checksum sits in bits 48 to 79 of the coded block, most significant bit first.
    for (UInt64 i = 0; i < 32; i++) stored = (stored << 1) | UInt32(bitAt(out, 48 + i));
    EXPECT_EQ(ws->blockCRC, stored);
    freeCompressWorkspace(&hooks, ws);
  }
}

TEST(BlockSplitter, ScanStopsWhereTheFillStopsWithTheSameState) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Int32 limit = 5000;
  std::vector<Bytes> inputs = {textBytes(200000, 1), runBytes(200000, 2, 6),
                               runBytes(400000, 3, 300), Bytes(100000, 'z'),
                               readCorpus("calgary/pic")};
  for (const Bytes &in : inputs) {
    std::mt19937 g(7);
    FillRef ref(limit + 32);
    // 256 lies outside the byte range, so the first input byte cannot continue a run.
    SplitState st{256, 0, 0};
    std::size_t pos = 0;
    while (pos < in.size()) {
      // Pieces of 1 to 3000 bytes make both sides stop and resume in the middle of runs.
      std::size_t n = std::min<std::size_t>(in.size() - pos, 1 + g() % 3000);
      // The fill, byte by byte, as the stream takes input.
      BlockFill f(&ref.s);
      std::size_t k = 0;
      while (k < n && f.nblock < limit) f.take(in[pos + k++]);
      // The fill works in f, so its state must be written back before the comparisons read ref.s.
      f.storeTo(&ref.s);
      std::size_t got = splitScan(&st, in.data() + pos, n, limit);
      ASSERT_EQ(k, got) << "at " << pos;
      ASSERT_EQ(ref.s.state_in_ch, st.ch);
      ASSERT_EQ(ref.s.state_in_len, st.len);
      ASSERT_EQ(ref.s.nblock, st.nblock);
      pos += got;
      if (st.nblock >= limit) {  // a full block: the run carries over
        // Only the block count restarts here; st.ch and st.len stay, and the assertions of the
        // next piece check that both sides carried the same run.
        clearBlock(&ref.s);
        st.nblock = 0;
      }
    }
  }
}

TEST(BitSplice, SplicingAtEveryAlignmentMatchesSingleBits) {
  std::mt19937 g(3);
  for (int round = 0; round < 300; round++) {
    std::vector<int> expected;  // bits
    // Six pieces of at most 699 bits need 525 bytes, so 4096 leaves ample room.
    Bytes buf(4096);
    BitSink k{buf.data(), 0, 0, 0};
    for (int piece = 0; piece < 6; piece++) {
      if (g() & 1) {
        Int32 n = 1 + Int32(g() % 32);
        UInt32 v = g();
        sinkBits(&k, v, n);
        // v holds 32 random bits but only the low n are expected, so stray high bits reaching the
        // output would show.
        for (Int32 i = n - 1; i >= 0; i--) expected.push_back(int((v >> i) & 1));
      } else {
        UInt64 nbits = g() % 700;
        Bytes src((nbits + 7) / 8);
        // The bits after nbits in the last byte are random too, which exposes a splice that copies
        // more than it was asked to.
        for (auto &c : src) c = UChar(g());
        sinkSplice(&k, src.data(), nbits);
        for (UInt64 i = 0; i < nbits; i++) expected.push_back((src[i / 8] >> (7 - i % 8)) & 1);
      }
    }
    // Padding fills the last byte with zero bits, after which no bits may remain in the carry.
    sinkPad(&k);
    while (expected.size() % 8) expected.push_back(0);
    ASSERT_EQ(0, k.nCarry);
    ASSERT_EQ(expected.size() / 8, k.len);
    for (std::size_t i = 0; i < expected.size(); i++)
      ASSERT_EQ(expected[i], (buf[i / 8] >> (7 - i % 8)) & 1) << "round " << round << " bit " << i;
  }
}

}  // namespace
