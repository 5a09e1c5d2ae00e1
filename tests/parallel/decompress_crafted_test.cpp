// Streams whose coded data contain both markers, each followed by a complete
// fake block with a correct CRC and a complete fake end of stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "crafted_stream.h"
#include "decode_runner.h"
#include "parallel/marker_scan.h"

namespace ptest {
namespace {

// Checks that block and end markers lying inside coded data do not mislead the parallel decoder.
// The first test uses scanAll to prove that the scanner really reports the planted markers,
// without which the other two would show little. Those then decode crafted streams, intact with
// trailing bytes, or damaged and cut, and compare each result with a one-thread run.
std::vector<MarkerHit> scanAll(const Bytes &b) {
  MarkerScan scan;
  scan.reset(0);
  std::vector<MarkerHit> all;
  std::size_t done = 0;
  while (done < b.size()) {
    MarkerHit hits[16];
    int n = 0;
    done += scan.scan(b.data() + done, b.size() - done, hits, 16, &n);
    all.insert(all.end(), hits, hits + n);
  }
  return all;
}

TEST(ParallelDecompressCrafted, TheConstructionHidesBothMarkersInData) {
  std::vector<std::uint64_t> alignments;
  for (int shift : {0, 3, 7}) {
    CraftedStream cs = craftStream(shift, 2, 100 + std::uint32_t(shift));
    Options serial;
    Outcome o = decode(cs.bytes, serial);
    ASSERT_EQ(o.code, KP_STREAM_END);
    EXPECT_EQ(o.consumed, cs.bytes.size());
    // The carried stream is a real one, so its fake block would decode.
    EXPECT_EQ(decode(cs.embedded, serial).code, KP_STREAM_END);
    std::vector<MarkerHit> hits = scanAll(cs.bytes);
    std::size_t eosHits =
        std::count_if(hits.begin(), hits.end(), [](auto &h) { return h.endOfStream; });
    // Each of the two blocks carries one fake end and the trailer adds the real one. Chance hits
    // in the random filler may raise the count, hence a lower bound.
    EXPECT_GE(eosHits, 3u) << "two fake ends and the real one";
    for (std::uint64_t fake : cs.fakeMarkers) {
      EXPECT_TRUE(std::any_of(hits.begin(), hits.end(),
                              [&](auto &h) { return h.bit == fake && !h.endOfStream; }));
    }
    // The remainder is the marker's bit position within its byte.
    alignments.push_back(cs.fakeMarkers[0] % 8);
  }
  // The shift really moves the carried markers against the byte grid.
  EXPECT_NE(alignments[0], alignments[1]);
  // Only neighbouring shifts are compared; the first and third may coincide.
  EXPECT_NE(alignments[1], alignments[2]);
}

TEST(ParallelDecompressCrafted, FakeBlocksAndEndsNeverChangeTheResult) {
  const char tail[] = "next stream or garbage";
  for (int shift = 0; shift < 8; shift++)
    for (int blocks : {1, 3}) {
      CraftedStream cs =
          craftStream(shift, blocks, 7 * std::uint32_t(shift) + std::uint32_t(blocks));
      Bytes in = cs.bytes;
      // sizeof counts the terminating zero, so 23 bytes follow the stream. The decoder must leave
      // them unread, which the check on consumed verifies.
      in.insert(in.end(), tail, tail + sizeof tail);
      for (const Cuts &cuts : {Cuts{}, Cuts{64, 4096, 1}, Cuts{1, 100, 2}})
        for (int threads : {2, 3, 8}) {
          Options opt;
          opt.threads = threads;
          // Odd shifts use the small decoder, and shift 5 alone also compares diagnostics.
          opt.small = shift % 2;
          opt.verbosity = shift == 5 ? 3 : 0;
          opt.captureStderr = shift == 5;
          opt.cuts = cuts;
          Options serial = opt;
          serial.threads = 1;
          Outcome want = decode(in, serial);
          Outcome got = decode(in, opt);
          // Without this, two runs failing alike would pass as equal.
          ASSERT_EQ(want.code, KP_STREAM_END);
          EXPECT_EQ(want.consumed, cs.bytes.size());
          EXPECT_TRUE(got == want)
              << "shift " << shift << " blocks " << blocks << " threads " << threads
              << "\n  serial:   " << describe(want) << "\n  parallel: " << describe(got);
        }
    }
}

TEST(ParallelDecompressCrafted, DamagedCraftedStreamsMatchSerial) {
  CraftedStream cs = craftStream(2, 2, 5);
  for (std::size_t i = 0; i < 40; i++) {
    Bytes in = cs.bytes;
    // Steps evenly through everything after the 4-byte header: for 2004 bytes, the points run from
    // 4 to 1954 in steps of 50, so at stays in range.
    std::size_t at = 4 + i * (in.size() - 4) / 40;
    in[at] ^= 0x20;
    // Taken from the undamaged stream and ending before at, so the first cut leaves just the
    // header.
    Bytes cut(cs.bytes.begin(), cs.bytes.begin() + long(at));
    for (const Bytes *b : {&in, &cut}) {
      Options opt;
      opt.threads = 4;
      opt.cuts = Cuts{i % 2 ? 100u : 0u, 3000, std::uint32_t(i)};
      Options serial = opt;
      serial.threads = 1;
      Outcome want = decode(*b, serial);
      Outcome got = decode(*b, opt);
      EXPECT_TRUE(got == want) << "at " << at << "\n  serial:   " << describe(want)
                               << "\n  parallel: " << describe(got);
    }
  }
}

}  // namespace
}  // namespace ptest
