// The stitch run as a chain, a fresh stitch for each piece resumed from the
// carry the previous one left (passed as bytes), with the scan keeping what
// its clean blocks decode to: the blocks taken, cut from the kept bytes (or
// from what the stitch decoded itself), must be the serial decoder's data,
// and the streams and blocks the serial walk.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "index/index_stitch.h"
#include "index/inputs.h"
#include "index/segment_scan.h"
#include "index/serial_walk.h"

namespace itest {
namespace {

// Each input is cut into segments that are handled strictly in order, because the carry is the
// only state one piece passes to the next. Within a piece the scan runs first and leaves records
// and decoded bytes, then a stitch reads the records and reaches the whole input through a fetch
// callback. Both write their output into a Kept buffer, and each block's bytes are taken from one
// buffer or the other, depending on whether a clean record begins at its bit offset. The pieces
// accumulate in a Chained, which the tests hold against the serial walk.
struct Source {
  const Bytes *in;
};

// Gives a short count near the end and 0 at or past it: with 100 bytes, offset 95 and len 10 copy
// 5. Testing the offset first also keeps the unsigned subtraction from wrapping.
long long fetch(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  const Bytes &in = *static_cast<Source *>(ctx)->in;
  if (offset >= in.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(len, in.size() - offset);
  std::memcpy(buf, in.data() + offset, n);
  return (long long)n;
}

// A growing buffer behind the keep callbacks. Between room and commit the vector is longer than
// used, and the surplus is tentative.
struct Kept {
  Bytes bytes;
  std::size_t used = 0;
  // Holds the address of this object as the callback context, so a Kept must stay in place while a
  // scanner or stitch uses it; a copy would still write into the original.
  ScanKeep keep{this, room, commit, drop};

  // The space begins at used, so a second request without a commit overwrites the first. The
  // resize can move the storage, which makes pointers from earlier calls invalid.
  static char *room(void *ctx, std::size_t n) {
    auto *k = static_cast<Kept *>(ctx);
    k->bytes.resize(k->used + n);
    return reinterpret_cast<char *>(k->bytes.data() + k->used);
  }
  // Fewer bytes may be committed than were asked for: with used at 100, room(50) makes the size
  // 150 and commit(30) cuts it to 130.
  static void commit(void *ctx, std::size_t n) {
    auto *k = static_cast<Kept *>(ctx);
    k->used += n;
    k->bytes.resize(k->used);
  }
  // Takes back the last n committed bytes. n must not exceed used, or the unsigned subtraction
  // wraps.
  static void drop(void *ctx, std::uint64_t n) {
    auto *k = static_cast<Kept *>(ctx);
    k->used -= n;
    k->bytes.resize(k->used);
  }
};

struct Chained {
  int code = KP_OK;
  std::vector<kp_index_stream> streams;
  std::vector<kp_index_block> blocks;
  Bytes data;
  std::uint64_t decodedByStitch = 0;  // blocks with no clean record
};

// Where each clean block record's bytes lie in what the scan kept.
std::map<std::uint64_t, std::uint64_t> keptAt(const std::vector<ScanRecord> &recs) {
  std::map<std::uint64_t, std::uint64_t> at;
  std::uint64_t off = 0;
  for (const ScanRecord &r : recs) {
    // Records that are not clean blocks have no bytes in the buffer and must not move the offset:
    // clean blocks of 500 and 300 bytes with a failed one between them lie at 0 and 500.
    if (r.kind != kScanBlock || r.status != kScanClean) continue;
    at[r.bit] = off;
    off += r.size;
  }
  return at;
}

// One piece: scanned with its bytes kept (or no records at all, with
// withRecords false), stitched from carry, its blocks' bytes appended.
int chainPiece(const Bytes &in, std::uint64_t from, std::uint64_t to, bool last, bool withRecords,
               Bytes *carry, Chained *out) {
  IndexHooks hooks = resolveHooks(nullptr);
  // The scan gets bytes beyond the segment, although its bit range still ends at 8 * to, so a
  // block that begins near the end can be read past it. The last piece has fewer bytes to add.
  std::uint64_t end = std::min<std::uint64_t>(in.size(), to + kScanOverlap);
  Bytes piece(in.begin() + long(from), in.begin() + long(end));
  std::vector<ScanRecord> recs(scanRecordCap(piece.size()));
  Kept scanKept, stitchKept;
  std::size_t n = 0;
  if (withRecords) {
    SegmentScanner *sc = segmentScannerNew(hooks);
    segmentScannerKeep(sc, &scanKept.keep);
    int internal = 0;
    n = segmentScan(sc, piece.data(), from, piece.size(), 8 * from, 8 * to, recs.data(),
                    recs.size(), &internal);
    segmentScannerFree(sc);
    EXPECT_EQ(internal, 0);
  }
  recs.resize(n);
  // The first piece has no saved carry and resumes from an all-zero one, which stands for the
  // start of the input.
  StitchCarry c{};
  EXPECT_TRUE(carry->empty() || carry->size() == sizeof c);
  if (!carry->empty()) std::memcpy(&c, carry->data(), sizeof c);
  EXPECT_TRUE(stitchCarryFits(c, in.size()));
  Source src{&in};
  IndexStitch *st = stitchResume(hooks, in.size(), fetch, &src, c);
  stitchKeep(st, &stitchKept.keep);
  // The last piece has no upper limit in practice, since the largest 64-bit value lies past every
  // bit of the input; the others stop at their segment's end.
  int rc = stitchFeed(st, recs.data(), n, 8 * from, last ? ~std::uint64_t(0) : 8 * to);
  // A failing piece adds nothing to the output and leaves the carry alone, so what the caller
  // holds comes from earlier pieces.
  if (rc == KP_OK) {
    std::uint64_t ns, nb;
    const kp_index_stream *s = stitchStreams(st, &ns);
    const kp_index_block *b = stitchBlocks(st, &nb);
    out->streams.insert(out->streams.end(), s, s + ns);
    std::map<std::uint64_t, std::uint64_t> at = keptAt(recs);
    // Position in the stitch's own bytes. It moves on just for blocks missing from the map, which
    // relies on the stitch keeping them in block order.
    std::uint64_t own = 0;
    for (std::uint64_t i = 0; i < nb; i++) {
      auto hit = at.find(b[i].bitOffset);
      const Bytes &from_ = hit != at.end() ? scanKept.bytes : stitchKept.bytes;
      std::uint64_t off = hit != at.end() ? hit->second : own;
      if (hit == at.end()) {
        own += b[i].size;
        out->decodedByStitch++;
      }
      EXPECT_LE(off + b[i].size, from_.size());
      out->data.insert(out->data.end(), from_.begin() + long(off),
                       from_.begin() + long(off + b[i].size));
      out->blocks.push_back(b[i]);
    }
    // Bytes the stitch kept for anything but a block it reported would show up here as a surplus.
    EXPECT_EQ(own, stitchKept.bytes.size());
    stitchSaveCarry(st, &c);
    // The stitch is freed below, so the carry has to be usable without it.
    carry->assign(reinterpret_cast<unsigned char *>(&c),
                  reinterpret_cast<unsigned char *>(&c) + sizeof c);
  }
  stitchFree(st);
  return rc;
}

Chained chain(const Bytes &in, std::uint64_t segment, bool withRecords) {
  Chained out;
  Bytes carry;
  // With 70000 bytes and a segment of 30000 the pieces begin at 0, 30000 and 60000, and the third
  // is the last. An empty input runs no piece and gives KP_OK.
  for (std::uint64_t from = 0; from < in.size() && out.code == KP_OK; from += segment) {
    std::uint64_t to = std::min<std::uint64_t>(in.size(), from + segment);
    out.code = chainPiece(in, from, to, to == in.size(), withRecords, &carry, &out);
  }
  return out;
}

void expectBlocksMatch(const Chained &c, const Walk &walk) {
  // The sizes are asserted first because the loop indexes both lists. A failure leaves this
  // function, not the calling test.
  ASSERT_EQ(c.blocks.size(), walk.blocks.size());
  for (std::size_t i = 0; i < c.blocks.size(); i++) {
    EXPECT_EQ(c.blocks[i].stream, walk.blocks[i].stream) << i;
    EXPECT_EQ(c.blocks[i].bitOffset, walk.blocks[i].bitOffset) << i;
    EXPECT_EQ(c.blocks[i].bitLength, walk.blocks[i].bitLength) << i;
    EXPECT_EQ(c.blocks[i].offset, walk.blocks[i].offset) << i;
    EXPECT_EQ(c.blocks[i].size, walk.blocks[i].size) << i;
    EXPECT_EQ(c.blocks[i].crc, walk.blocks[i].crc) << i;
  }
  ASSERT_EQ(c.streams.size(), walk.streams.size());
  for (std::size_t i = 0; i < c.streams.size(); i++) {
    EXPECT_EQ(c.streams[i].byteOffset, walk.streams[i].byteOffset) << i;
    EXPECT_EQ(c.streams[i].byteLength, walk.streams[i].byteLength) << i;
    EXPECT_EQ(c.streams[i].firstBlock, walk.streams[i].firstBlock) << i;
    EXPECT_EQ(c.streams[i].blockCount, walk.streams[i].blockCount) << i;
    EXPECT_EQ(c.streams[i].crc, walk.streams[i].crc) << i;
    EXPECT_EQ(c.streams[i].level, walk.streams[i].level) << i;
  }
}

TEST(StitchChain, PiecesCarriedAsBytesGiveTheSerialBlocksAndData) {
  for (const NamedInput &in : generatedInputs()) {
    Walk walk = serialWalk(in.bytes);
    ASSERT_EQ(walk.code, KP_OK) << in.name;
    for (std::uint64_t segment : {700u, 9000u, 250000u}) {
      SCOPED_TRACE(in.name + ", segment " + std::to_string(segment));
      Chained c = chain(in.bytes, segment, true);
      ASSERT_EQ(c.code, KP_OK);
      expectBlocksMatch(c, walk);
      EXPECT_EQ(c.data, walk.data);
      // Every real block had a clean record: none was decoded twice.
      EXPECT_EQ(c.decodedByStitch, 0u);
    }
  }
}

TEST(StitchChain, BlocksWithoutRecordsAreDecodedAndKeptByTheStitch) {
  Bytes in = mixedStreams(400000);
  Walk walk = serialWalk(in);
  Chained c = chain(in, 30000, false);
  ASSERT_EQ(c.code, KP_OK);
  expectBlocksMatch(c, walk);
  EXPECT_EQ(c.data, walk.data);
  // With no records the map is empty for each piece, so every block counts as decoded by the
  // stitch.
  EXPECT_EQ(c.decodedByStitch, walk.blocks.size());
}

TEST(StitchChain, DamagedInputGivesTheSerialCodeAndKeepsNothingOfTheBadBlock) {
  Bytes in = mixedStreams(200000);
  Walk walk = serialWalk(in);
  for (std::size_t k = 0; k < walk.blocks.size(); k += 3) {
    const kp_index_block &b = walk.blocks[k];
    Bytes bad = in;
    // Flips two bits in the byte at the block's middle: an offset of 32 and a length of 1000 give
    // bit 532, which is in byte 66.
    bad[(b.bitOffset + b.bitLength / 2) / 8] ^= 0x21;
    for (bool withRecords : {true, false}) {
      Chained c = chain(bad, 5000, withRecords);
      EXPECT_EQ(c.code, fileDecoderCode(bad)) << k;
      // What was handed out before the failure is the serial data's start.
      ASSERT_LE(c.data.size(), walk.data.size());
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), walk.data.begin())) << k;
      // Block k is the damaged one, so at most the k blocks before it can have been handed out.
      EXPECT_LE(c.blocks.size(), k);
    }
  }
  Bytes cut(in.begin(), in.end() - 3);
  EXPECT_EQ(chain(cut, 5000, true).code, KP_UNEXPECTED_EOF);
}

TEST(StitchChain, ScanKeepsTheCleanBlocksOnlyAndDropsOneThatFailsItsCrc) {
  Bytes in = mixedStreams(300000);
  Walk walk = serialWalk(in);
  ASSERT_GE(walk.blocks.size(), 4u);
  // With at least four blocks these are three different ones: nothing kept before the failure,
  // something kept before it, and nothing after it.
  for (std::size_t k : {std::size_t(0), std::size_t(1), walk.blocks.size() - 1}) {
    // A bit of the stored CRC: the block decodes whole and then fails.
    const kp_index_block &b = walk.blocks[k];
    Bytes bad = in;
    // The stored CRC follows the 48 bits that open a block; 5 picks its sixth bit.
    std::uint64_t bit = b.bitOffset + 48 + 5;
    // Bits count from the high end of a byte, so a bit offset of 3 within it gives the mask 0x10.
    bad[bit / 8] ^= std::uint8_t(0x80 >> (bit % 8));
    IndexHooks hooks = resolveHooks(nullptr);
    SegmentScanner *sc = segmentScannerNew(hooks);
    Kept kept;
    segmentScannerKeep(sc, &kept.keep);
    std::vector<ScanRecord> recs(scanRecordCap(bad.size()));
    int internal = 0;
    std::size_t n = segmentScan(sc, bad.data(), 0, bad.size(), 0, 8 * bad.size(), recs.data(),
                                recs.size(), &internal);
    segmentScannerFree(sc);
    ASSERT_EQ(internal, 0);
    Bytes expected;
    for (std::size_t i = 0; i < walk.blocks.size(); i++) {
      if (i == k) continue;
      const kp_index_block &w = walk.blocks[i];
      expected.insert(expected.end(), walk.data.begin() + long(w.offset),
                      walk.data.begin() + long(w.offset + w.size));
    }
    EXPECT_EQ(kept.bytes, expected) << k;
    // Dropping the bytes must not drop the record: the block still has to be reported, as failed,
    // at its own bit offset.
    bool failedSeen = false;
    for (std::size_t i = 0; i < n; i++)
      failedSeen |= recs[i].bit == b.bitOffset && recs[i].status == kScanFailed;
    EXPECT_TRUE(failedSeen) << k;
  }
}

TEST(StitchChain, CarriesThatNoWalkCanBeInAreRefused) {
  StitchCarry c{};
  EXPECT_TRUE(stitchCarryFits(c, 100));
  c.phase = 9;
  EXPECT_FALSE(stitchCarryFits(c, 100));
  c = StitchCarry{};
  c.pos = 101;
  EXPECT_FALSE(stitchCarryFits(c, 100));
  c.phase = 1;  // within a stream: a bit offset and a digit
  // Within a stream the limit is in bits, 8 * 100, so 800 still fits. The refusal here is due to
  // the digit, which is still 0.
  c.pos = 800;
  EXPECT_FALSE(stitchCarryFits(c, 100));
  c.digit = 9;
  EXPECT_TRUE(stitchCarryFits(c, 100));
  c.pos = 801;
  EXPECT_FALSE(stitchCarryFits(c, 100));
}

}  // namespace
}  // namespace itest
