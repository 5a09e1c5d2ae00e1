// The serial decoder's view of an input, taken from its state as it reads.
#include "index/serial_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "decompress/decode_state.h"
#include "kplib.h"
#include "parallel/decode_runner.h"

namespace itest {

namespace {

// Works out what an index should contain by running the serial decoder and reading its internal
// state, then compares indexes with that. serialWalk() takes the input stream by stream;
// walkStream() notes where each block starts and ends, and emitBlock() collects the block's
// output. fileDecoderCode() gets a second opinion on the final code from the file reading calls.
// The expect functions at the end check an index against a walk or against another index, field by
// field.
constexpr std::size_t kOutChunk = 1 << 20;

std::uint64_t totalIn(const kp_stream &s) {
  return (std::uint64_t(s.total_in_hi32) << 32) | s.total_in_lo32;
}

// Runs the output stage of the parsed block into walk.data; the code.
int emitBlock(kp_stream *s, Walk *walk) {
  DState *ds = static_cast<DState *>(s->state);
  // Input is hidden while the block is written out; otherwise the decoder could go on into the
  // next block and mix its output with this one's.
  unsigned keep = s->avail_in;
  s->avail_in = 0;
  int r = KP_OK;
  std::vector<char> out(kOutChunk);
  // One block can decode to more than a chunk, so this repeats until the decoder leaves the output
  // state.
  while (r == KP_OK && ds->state == ST_EMIT_BLOCK) {
    s->next_out = out.data();
    s->avail_out = unsigned(out.size());
    r = KP2_kpDecompress(s);
    walk->data.insert(walk->data.end(), out.data(), out.data() + (out.size() - s->avail_out));
  }
  s->avail_in = keep;
  return r;
}

// One stream from byte off; the code, KP_STREAM_END when it ends well.
int walkStream(const Bytes &in, std::uint64_t off, Walk *walk, std::uint64_t *end) {
  kp_stream s{};
  if (KP2_kpDecompressInit(&s, 0, 0) != KP_OK) return KP_MEM_ERROR;
  s.next_in = kp2test::charPtr(in) + off;
  // The count is a 32-bit value on the usual platforms, so the input has to stay below 4 GiB
  // there.
  s.avail_in = unsigned(in.size() - off);
  DState *ds = static_cast<DState *>(s.state);
  kp_index_stream st{};
  st.byteOffset = off;
  st.firstBlock = walk->blocks.size();
  // The first block follows the four header bytes: for a stream at byte 100 it starts at bit 832.
  std::uint64_t pos = 8 * off + 32;
  std::uint32_t storedCombined = 0;
  int r = KP_OK;
  while (true) {
    char none = 0;
    s.next_out = &none;
    // With no room for output the decoder stops once a block is parsed, before it gives out a
    // byte, so the state can be read at that point.
    s.avail_out = 0;
    r = KP2_kpDecompress(&s);
    if (r == KP_STREAM_END) {
      storedCombined = ds->storedCombinedCRC;
      break;
    }
    if (r != KP_OK) break;
    // The call made progress without reaching a block's output. With input left it is called
    // again; with none left the stream is cut short.
    if (ds->state != ST_EMIT_BLOCK) {
      if (s.avail_in == 0) {
        r = KP_UNEXPECTED_EOF;
        break;
      }
      continue;
    }
    // Bits taken in but not yet used are subtracted: off 100, 50 bytes read and 3 bits live give
    // 1200 - 3 = 1197. This comes before emitBlock(), while the position still belongs to this
    // block.
    std::uint64_t endBit = 8 * (off + totalIn(s)) - std::uint64_t(ds->bsLive);
    kp_index_block b{};
    b.stream = walk->streams.size();
    b.bitOffset = pos;
    b.bitLength = endBit - pos;
    b.offset = walk->data.size();
    b.crc = ds->storedBlockCRC;
    r = emitBlock(&s, walk);
    // A block that fails is not listed, though output it gave before failing stays in walk->data.
    if (r != KP_OK) break;
    b.size = walk->data.size() - b.offset;
    walk->blocks.push_back(b);
    pos = endBit;
  }
  // Read before KP2_kpDecompressEnd, which releases the state that ds points to.
  st.level = ds->blockSize100k;
  *end = off + totalIn(s);
  KP2_kpDecompressEnd(&s);
  if (r != KP_STREAM_END) return r;
  st.blockCount = walk->blocks.size() - st.firstBlock;
  st.crc = storedCombined;
  st.byteLength = *end - off;
  walk->streams.push_back(st);
  return r;
}

}  // namespace

Walk serialWalk(const Bytes &in) {
  Walk walk;
  std::uint64_t off = 0;
  while (true) {
    // The test for an earlier stream makes an empty input go through the decoder once and get its
    // error code.
    if (!walk.streams.empty() && off == in.size()) break;
    std::uint64_t end = 0;
    int r = walkStream(in, off, &walk, &end);
    // A bad magic after at least one good stream marks trailing bytes, not an error; on the first
    // stream it is the result.
    if (r == KP_DATA_ERROR_MAGIC && !walk.streams.empty()) {
      walk.trailing = in.size() - off;
      break;
    }
    if (r != KP_STREAM_END) {
      walk.code = r;
      break;
    }
    off = end;
  }
  return walk;
}

int fileDecoderCode(const Bytes &in) {
  FILE *f = std::tmpfile();
  if (f == nullptr) return KP_IO_ERROR;
  if (!in.empty()) std::fwrite(in.data(), 1, in.size(), f);
  std::rewind(f);
  char unused[5000];
  int nUnused = 0;
  int streamNo = 0;
  int result = KP_OK;
  while (true) {
    int err = KP_OK;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, unused, nUnused);
    if (b == nullptr || err != KP_OK) {
      result = err;
      break;
    }
    streamNo++;
    char obuf[5000];
    while (err == KP_OK) KP2_kpRead(&err, b, obuf, sizeof obuf);
    if (err != KP_STREAM_END) {
      int dummy;
      KP2_kpReadClose(&dummy, b);
      // The same rule as in serialWalk(): a bad magic counts as an error in the first stream
      // alone.
      result = err == KP_DATA_ERROR_MAGIC && streamNo > 1 ? KP_OK : err;
      break;
    }
    void *u = nullptr;
    KP2_kpReadGetUnused(&err, b, &u, &nUnused);
    // The bytes read beyond the stream belong to b, so they are copied before it is closed and
    // handed to the next open.
    std::memcpy(unused, u, std::size_t(nUnused));
    KP2_kpReadClose(&err, b);
    // End of file shows only after a read attempt, so one byte is read and put back.
    int c = std::fgetc(f);
    if (c != EOF) std::ungetc(c, f);
    if (nUnused == 0 && c == EOF) break;
  }
  std::fclose(f);
  return result;
}

Bytes compress(const Bytes &data, int digit) {
  return ptest::compressSerial(data, digit);
}

// The caller frees the returned index; on failure the result is whatever the build left in the
// pointer, with the reason in code.
KPINDEX *buildIndex(const Bytes &in, int threads, int *code, const kp_hooks *hooks) {
  KPINDEX *index = nullptr;
  *code = KP2_kpIndexBuild(&index, reinterpret_cast<const char *>(in.data()), in.size(), threads,
                           hooks);
  return index;
}

namespace {

void expectStream(const kp_index_stream &a, const kp_index_stream &b, std::size_t i) {
  EXPECT_EQ(a.byteOffset, b.byteOffset) << "stream " << i;
  EXPECT_EQ(a.byteLength, b.byteLength) << "stream " << i;
  EXPECT_EQ(a.firstBlock, b.firstBlock) << "stream " << i;
  EXPECT_EQ(a.blockCount, b.blockCount) << "stream " << i;
  EXPECT_EQ(a.crc, b.crc) << "stream " << i;
  EXPECT_EQ(a.level, b.level) << "stream " << i;
}

void expectBlock(const kp_index_block &a, const kp_index_block &b, std::size_t i) {
  EXPECT_EQ(a.stream, b.stream) << "block " << i;
  EXPECT_EQ(a.bitOffset, b.bitOffset) << "block " << i;
  EXPECT_EQ(a.bitLength, b.bitLength) << "block " << i;
  EXPECT_EQ(a.offset, b.offset) << "block " << i;
  EXPECT_EQ(a.size, b.size) << "block " << i;
  EXPECT_EQ(a.crc, b.crc) << "block " << i;
}

}  // namespace

void expectIndexMatches(const KPINDEX *index, const Walk &walk) {
  ASSERT_NE(index, nullptr);
  // The counts are asserted first, because the loops below use the index's positions to look into
  // the walk's vectors.
  ASSERT_EQ(KP2_kpIndexStreamCount(index), walk.streams.size());
  ASSERT_EQ(KP2_kpIndexBlockCount(index), walk.blocks.size());
  for (std::size_t i = 0; i < walk.streams.size(); i++) {
    kp_index_stream st{};
    ASSERT_EQ(KP2_kpIndexStream(index, i, &st), KP_OK);
    expectStream(st, walk.streams[i], i);
  }
  for (std::size_t i = 0; i < walk.blocks.size(); i++) {
    kp_index_block b{};
    ASSERT_EQ(KP2_kpIndexBlock(index, i, &b), KP_OK);
    expectBlock(b, walk.blocks[i], i);
  }
  EXPECT_EQ(KP2_kpIndexSize(index), walk.data.size());
  EXPECT_EQ(KP2_kpIndexTrailingSize(index), walk.trailing);
}

void expectSameIndex(const KPINDEX *a, const KPINDEX *b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(KP2_kpIndexStreamCount(a), KP2_kpIndexStreamCount(b));
  ASSERT_EQ(KP2_kpIndexBlockCount(a), KP2_kpIndexBlockCount(b));
  for (unsigned long long i = 0; i < KP2_kpIndexStreamCount(a); i++) {
    kp_index_stream x{}, y{};
    KP2_kpIndexStream(a, i, &x);
    KP2_kpIndexStream(b, i, &y);
    expectStream(x, y, std::size_t(i));
  }
  for (unsigned long long i = 0; i < KP2_kpIndexBlockCount(a); i++) {
    kp_index_block x{}, y{};
    KP2_kpIndexBlock(a, i, &x);
    KP2_kpIndexBlock(b, i, &y);
    expectBlock(x, y, std::size_t(i));
  }
  EXPECT_EQ(KP2_kpIndexSize(a), KP2_kpIndexSize(b));
  // The input size is compared here but not in expectIndexMatches(), as a walk does not record it.
  EXPECT_EQ(KP2_kpIndexInputSize(a), KP2_kpIndexInputSize(b));
  EXPECT_EQ(KP2_kpIndexTrailingSize(a), KP2_kpIndexTrailingSize(b));
}

}  // namespace itest
