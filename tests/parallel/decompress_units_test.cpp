// The parts of the engine on their own: the marker scan and the decode of
// one block at a given bit offset into a window.
#include <gtest/gtest.h>

#include <random>

#include "common/types.h"
#include "decode_runner.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/block_job.h"
#include "parallel/marker_scan.h"

namespace ptest {
namespace {

void plant(Bytes &b, std::uint64_t bit, std::uint64_t magic) {
  for (int i = 0; i < 48; i++) {
    std::uint64_t at = bit + std::uint64_t(i);
    unsigned char mask = static_cast<unsigned char>(0x80 >> (at % 8));
    if ((magic >> (47 - i)) & 1)
      b[at / 8] |= mask;
    else
      b[at / 8] &= static_cast<unsigned char>(~mask);
  }
}

TEST(MarkerScan, FindsEveryPlantedMarkerAtEveryAlignmentAcrossPieces) {
  std::mt19937 rng(3);
  Bytes b(200000);
  for (auto &c : b) c = static_cast<unsigned char>(rng());
  std::vector<std::pair<std::uint64_t, bool>> planted;
  for (std::uint64_t bit = 3000; bit + 48 < 8 * b.size(); bit += 8000 + rng() % 997) {
    bool eos = rng() % 2;
    plant(b, bit, eos ? KP_EOS_MAGIC : KP_BLOCK_MAGIC);
    planted.push_back({bit, eos});
  }
  plant(b, 0, KP_BLOCK_MAGIC);  // at the very start, too
  planted.insert(planted.begin(), {0, false});
  for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(4096), b.size()}) {
    MarkerScan scan;
    scan.reset(0);
    std::vector<std::pair<std::uint64_t, bool>> found;
    std::size_t done = 0;
    while (done < b.size()) {
      MarkerHit hits[8];
      int n = 0;
      std::size_t len = std::min(piece, b.size() - done);
      done += scan.scan(b.data() + done, len, hits, 8, &n);
      for (int i = 0; i < n; i++) found.push_back({hits[i].bit, hits[i].endOfStream});
    }
    EXPECT_EQ(found, planted) << "pieces of " << piece;
    EXPECT_EQ(scan.next(), b.size());
  }
}

// The scan as its contract reads, one byte at a time: the markers that end
// in each byte, earliest first; it stops after a byte in which an
// end-of-stream marker ends, or once fewer than 8 places are left for hits.
std::size_t scanByBytes(const Bytes &b, std::size_t from, std::size_t n, int maxHits,
                        std::vector<MarkerHit> *hits) {
  const std::uint64_t mask = (std::uint64_t(1) << 48) - 1;
  std::size_t i = 0;
  int count = 0;
  while (i < n && count + 8 <= maxHits) {
    std::size_t byte = from + i++;
    bool eos = false;
    for (int k = 7; k >= 0; k--) {
      std::uint64_t end = 8 * (byte + 1) - std::uint64_t(k);
      if (end < 48) continue;
      std::uint64_t v = 0;
      for (std::uint64_t at = end - 48; at < end; at++)
        v = v << 1 | ((b[at / 8] >> (7 - at % 8)) & 1);
      if ((v & mask) != KP_BLOCK_MAGIC && (v & mask) != KP_EOS_MAGIC) continue;
      hits->push_back(MarkerHit{end - 48, v == KP_EOS_MAGIC});
      count++;
      eos = eos || v == KP_EOS_MAGIC;
    }
    if (eos) break;
  }
  return i;
}

// Markers packed closely, overlapping and cut short (so that the filter lets
// many places through that hold none), fed in pieces of many sizes with
// little room for hits: every call scans as many bytes and finds the same
// hits as the byte-by-byte scan.
TEST(MarkerScan, DenseAndPartialMarkersGiveTheByteByByteResult) {
  std::mt19937 rng(11);
  Bytes b(60000);
  for (auto &c : b) c = static_cast<unsigned char>(rng());
  for (std::uint64_t bit = 0; bit + 48 < 8 * b.size(); bit += 20 + rng() % 400) {
    std::uint64_t magic = rng() % 3 == 0 ? KP_EOS_MAGIC : KP_BLOCK_MAGIC;
    plant(b, bit, magic);
    // A cut marker: its last bits are made wrong again.
    if (rng() % 2 == 0) b[(bit + 47) / 8] ^= static_cast<unsigned char>(0x80 >> ((bit + 47) % 8));
  }
  for (int maxHits : {8, 9, 15, 32}) {
    MarkerScan scan;
    scan.reset(0);
    std::size_t done = 0;
    while (done < b.size()) {
      std::size_t len = std::min<std::size_t>(1 + rng() % 70, b.size() - done);
      std::vector<MarkerHit> want;
      std::size_t wantLen = scanByBytes(b, done, len, maxHits, &want);
      MarkerHit hits[32];
      int n = 0;
      std::size_t got = scan.scan(b.data() + done, len, hits, maxHits, &n);
      ASSERT_EQ(got, wantLen) << "at byte " << done << ", room " << maxHits;
      ASSERT_EQ(std::size_t(n), want.size()) << "at byte " << done << ", room " << maxHits;
      for (int i = 0; i < n; i++) {
        EXPECT_EQ(hits[i].bit, want[std::size_t(i)].bit);
        EXPECT_EQ(hits[i].endOfStream, want[std::size_t(i)].endOfStream);
      }
      done += got;
    }
  }
}

TEST(MarkerScan, IgnoresMarkersBeginningBeforeTheStart) {
  Bytes b(64, 0);
  plant(b, 20, KP_BLOCK_MAGIC);
  MarkerScan scan;
  scan.reset(3);  // bit 24 on: the marker at bit 20 is not in what was fed
  MarkerHit hits[8];
  int n = 0;
  scan.scan(b.data() + 3, b.size() - 3, hits, 8, &n);
  EXPECT_EQ(n, 0);
}

// Decodes the blocks of a serial stream one by one, each started at the bit
// where the previous one ended, and checks their bytes and CRCs.
TEST(BlockDecodeAt, DecodesEachBlockAtItsBitIntoAWindow) {
  Bytes text = textBytes(330000, 9);
  text.insert(text.begin() + 150000, 5000, 'z');
  Bytes stream = compressSerial(text, 1);
  std::vector<UInt32> tt(std::size_t(blockCapacity(1)));
  DState s{};
  s.tt = tt.data();
  kp_stream io{};
  std::uint64_t bit = 32;
  Bytes out;
  std::vector<char> window(1 << 17);
  const char *buf = reinterpret_cast<const char *>(stream.data());
  int blocks = 0;
  while (true) {
    blockDecodeAt(&s, &io, 1, 0, 0, buf, unsigned(stream.size()), bit);
    Int32 r = decompressStep(&s);
    if (r == KP_STREAM_END) break;
    ASSERT_EQ(r, KP_OK);
    ASSERT_EQ(s.state, ST_EMIT_BLOCK);
    // Small windows: the output stage resumes where the window filled.
    while (!blockOutputDone(&s)) {
      unsigned written = 0;
      ASSERT_TRUE(blockOutput(&s, window.data(), 777, &written));
      out.insert(out.end(), window.begin(), window.begin() + written);
    }
    EXPECT_EQ(~s.calculatedBlockCRC, s.storedBlockCRC);
    unsigned taken = unsigned(stream.size()) - io.avail_in;
    bit = blockBitPosition(&s, taken);
    blocks++;
  }
  EXPECT_GE(blocks, 4);
  EXPECT_EQ(out, text);
  // Ends exactly through the byte holding the last bit of the combined CRC.
  unsigned taken = unsigned(stream.size()) - io.avail_in;
  EXPECT_EQ(taken, stream.size());
}

}  // namespace
}  // namespace ptest
