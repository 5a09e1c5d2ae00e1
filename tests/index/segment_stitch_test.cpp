// The segment scan and the stitch used apart, as a caller does that scans
// byte ranges elsewhere and stitches their records: pieces of many sizes,
// short overlaps that leave blocks undecided, records passed as bytes, and
// reads through the callback where no record settles a place.
#include <gtest/gtest.h>

#include <cstring>

#include "index/index_stitch.h"
#include "index/inputs.h"
#include "index/segment_scan.h"
#include "index/serial_walk.h"

namespace itest {
namespace {

struct Fetches {
  const Bytes *in;
  std::uint64_t bytes = 0;  // fetched through the callback
};

long long fetch(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  auto *f = static_cast<Fetches *>(ctx);
  if (offset >= f->in->size()) return 0;
  std::size_t n = std::min<std::uint64_t>(len, f->in->size() - offset);
  std::memcpy(buf, f->in->data() + offset, n);
  f->bytes += n;
  return (long long)n;
}

// Scans pieces of `segment` owned bytes reaching `overlap` bytes further,
// ships the records as bytes and stitches them.
int scanAndStitch(const Bytes &in, std::uint64_t segment, std::uint64_t overlap, KPINDEX **index,
                  std::uint64_t *fetched) {
  IndexHooks hooks = resolveHooks(nullptr);
  SegmentScanner *sc = segmentScannerNew(hooks);
  Fetches f{&in};
  IndexStitch *st = stitchNew(hooks, in.size(), fetch, &f);
  int rc = KP_OK;
  for (std::uint64_t from = 0; from < in.size() && rc == KP_OK && !stitchDone(st);
       from += segment) {
    std::uint64_t to = std::min<std::uint64_t>(in.size(), from + segment);
    std::uint64_t end = std::min<std::uint64_t>(in.size(), to + overlap);
    Bytes piece(in.begin() + long(from), in.begin() + long(end));
    std::vector<ScanRecord> recs(scanRecordCap(segment));
    int internal = 0;
    std::size_t n = segmentScan(sc, piece.data(), from, piece.size(), 8 * from, 8 * to, recs.data(),
                                recs.size(), &internal);
    EXPECT_EQ(internal, 0);
    Bytes wire(n * sizeof(ScanRecord));
    if (n > 0) std::memcpy(wire.data(), recs.data(), wire.size());
    std::vector<ScanRecord> back(n);
    if (n > 0) std::memcpy(back.data(), wire.data(), wire.size());
    rc = stitchFeed(st, back.data(), n, 8 * from, 8 * to);
  }
  if (rc == KP_OK) rc = stitchFinish(st, index);
  *fetched = f.bytes;
  stitchFree(st);
  segmentScannerFree(sc);
  return rc;
}

TEST(SegmentStitch, PiecesOfAnySizeGiveTheSerialWalk) {
  std::vector<NamedInput> inputs = generatedInputs();
  struct Shape {
    std::uint64_t segment;
    std::uint64_t overlap;
  } shapes[] = {{1000, kScanOverlap}, {7777, 0}, {65536, 100}, {300000, kScanOverlap}};
  for (const NamedInput &in : inputs) {
    Walk walk = serialWalk(in.bytes);
    ASSERT_EQ(walk.code, KP_OK) << in.name;
    for (const Shape &s : shapes) {
      SCOPED_TRACE(in.name + ", segment " + std::to_string(s.segment) + " overlap " +
                   std::to_string(s.overlap));
      KPINDEX *index = nullptr;
      std::uint64_t fetched = 0;
      ASSERT_EQ(scanAndStitch(in.bytes, s.segment, s.overlap, &index, &fetched), KP_OK);
      expectIndexMatches(index, walk);
      KP2_kpIndexFree(index);
    }
  }
}

TEST(SegmentStitch, CleanRecordsLeaveOnlyHeadersAndCheckSpansToFetch) {
  Bytes in = mixedStreams(600000);
  KPINDEX *index = nullptr;
  std::uint64_t fetched = 0;
  ASSERT_EQ(scanAndStitch(in, 100000, kScanOverlap, &index, &fetched), KP_OK);
  // Four header bytes a stream and the two check spans: no block decoded here.
  std::size_t span = std::min<std::size_t>(in.size(), KP_INDEX_CHECK_SPAN);
  EXPECT_EQ(fetched, 4 * KP2_kpIndexStreamCount(index) + 2 * span);
  KP2_kpIndexFree(index);
}

TEST(SegmentStitch, DamagedInputGivesTheSerialCode) {
  Bytes in = mixedStreams(200000);
  Walk walk = serialWalk(in);
  for (std::size_t k = 0; k < walk.blocks.size(); k++) {
    const kp_index_block &b = walk.blocks[k];
    Bytes bad = in;
    bad[(b.bitOffset + b.bitLength / 2) / 8] ^= 0x21;
    KPINDEX *index = nullptr;
    std::uint64_t fetched = 0;
    EXPECT_EQ(scanAndStitch(bad, 5000, 300, &index, &fetched), fileDecoderCode(bad)) << k;
    EXPECT_EQ(index, nullptr);
  }
}

}  // namespace
}  // namespace itest
