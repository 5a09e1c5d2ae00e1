// Damaged and truncated inputs: the build fails with the code the file
// decoder gives for the same input, and hands out no index.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

// Builds in memory with several thread counts and through a descriptor; each
// must give the file decoder's code, and an index only when that is KP_OK.
void expectBuildAgrees(const Bytes &in, const std::string &what) {
  SCOPED_TRACE(what);
  // The expected code comes from the file decoder run on the same bytes, so callers need not know
  // which fault it meets first.
  int want = fileDecoderCode(in);
  for (int threads : {1, 2, 5}) {
    int code = KP_OK;
    KPINDEX *index = buildIndex(in, threads, &code);
    EXPECT_EQ(code, want) << "threads " << threads;
    EXPECT_EQ(index != nullptr, want == KP_OK) << "threads " << threads;
    KP2_kpIndexFree(index);
  }
  kp2test::TempDir dir;
  std::string path = dir / "in";
  kp2test::writeFile(path, in);
  KPINDEX *index = nullptr;
  EXPECT_EQ(KP2_kpIndexBuildPath(&index, path.c_str(), 3, nullptr), want) << "path";
  EXPECT_EQ(index != nullptr, want == KP_OK);
  KP2_kpIndexFree(index);
}

Bytes cat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

TEST(IndexDamage, FlippedBytesInBlocksGiveTheSerialCode) {
  Bytes in = mixedStreams(250000);
  Walk walk = serialWalk(in);
  ASSERT_EQ(walk.code, KP_OK);
  for (std::size_t k = 0; k < walk.blocks.size(); k++) {
    const kp_index_block &b = walk.blocks[k];
    // The marker, the stored CRC, the tables and the middle of the data.
    for (std::uint64_t bit : {b.bitOffset + 4, b.bitOffset + 60, b.bitOffset + 120,
                              b.bitOffset + b.bitLength / 2, b.bitOffset + b.bitLength - 3}) {
      Bytes bad = in;
      // Bit 36 lies in byte 4 and is flipped with mask 0x10. The copy is fresh each time, so a
      // single bit differs from the good input.
      bad[bit / 8] ^= std::uint8_t(1u << (bit % 8));
      expectBuildAgrees(bad, "block " + std::to_string(k) + " bit " + std::to_string(bit));
    }
  }
}

TEST(IndexDamage, TruncatedInputsGiveTheSerialCode) {
  Bytes in = mixedStreams(150000);
  Walk walk = serialWalk(in);
  ASSERT_EQ(walk.code, KP_OK);
  std::vector<std::uint64_t> cuts = {0, 1, 2, 3, 4, 5, 10, in.size() - 1, in.size() - 4};
  for (const kp_index_block &b : walk.blocks) {
    // The division rounds down to a whole byte: for a block at bit 1003 the cut is 125, which
    // keeps bits 0 to 999 and loses the whole block with the three bits before it. The next cut,
    // three bytes on, keeps the block's first 21 bits.
    cuts.push_back(b.bitOffset / 8);
    cuts.push_back(b.bitOffset / 8 + 3);
    cuts.push_back((b.bitOffset + b.bitLength / 3) / 8);
  }
  for (const kp_index_stream &s : walk.streams) {
    // For a stream of 14 bytes at offset 100 the cuts fall at 113, 108 and 102: the last byte
    // missing, the last six missing, and half a header left.
    cuts.push_back(s.byteOffset + s.byteLength - 1);
    cuts.push_back(s.byteOffset + s.byteLength - 6);
    cuts.push_back(s.byteOffset + 2);
  }
  for (std::uint64_t cut : cuts) {
    Bytes part(in.begin(), in.begin() + long(cut));
    expectBuildAgrees(part, "cut at " + std::to_string(cut));
  }
}

TEST(IndexDamage, BadHeadersAndBadStreamsAfterGoodOnes) {
  Bytes good = compress(kp2test::textBytes(120000, 9), 1);
  Bytes second = compress(kp2test::textBytes(90000, 8), 4);
  Bytes badBlock = second;
  badBlock[badBlock.size() / 2] ^= 0x40;
  Bytes badCrc = second;
  badCrc[badCrc.size() - 2] ^= 0x01;  // the combined CRC
  // The codes are the file decoder's; the table states them so that a
  // change in either side shows.
  struct Case {
    const char *what;
    Bytes in;
    // What follows a good stream is judged differently from the start of the input: KQ can no
    // longer become a header and still gives KP_OK, while K or KP could, so the input counts as
    // cut short. Once a whole header such as KPh5 is there, garbage after it is a data error.
    int code;
  } cases[] = {
      {"not a stream", kp2test::bytesOf("hello, world"), KP_DATA_ERROR_MAGIC},
      {"digit 0", kp2test::bytesOf("KPh0"), KP_DATA_ERROR_MAGIC},
      {"header only", kp2test::bytesOf("KPh9"), KP_UNEXPECTED_EOF},
      {"header and garbage", kp2test::bytesOf("KPh9garbage after the header"), KP_DATA_ERROR},
      {"empty input", Bytes{}, KP_UNEXPECTED_EOF},
      {"half a header", kp2test::bytesOf("KP"), KP_UNEXPECTED_EOF},
      {"bad block after a good stream", cat(good, badBlock), KP_DATA_ERROR},
      {"bad combined CRC after a good stream", cat(good, badCrc), KP_DATA_ERROR},
      {"half a header after a good stream", cat(good, kp2test::bytesOf("KP")), KP_UNEXPECTED_EOF},
      {"header only after a good stream", cat(good, kp2test::bytesOf("KPh5")), KP_UNEXPECTED_EOF},
      {"a header with garbage after a good stream", cat(good, kp2test::bytesOf("KPh5xxxxxxxxxx")),
       KP_DATA_ERROR},
      {"bad magic after a good stream", cat(good, kp2test::bytesOf("KQ")), KP_OK},
      {"one byte after a good stream", cat(good, kp2test::bytesOf("K")), KP_UNEXPECTED_EOF},
      {"a good stream twice", cat(good, good), KP_OK},
  };
  for (const Case &c : cases) {
    // The decoder is held to the table first, then the builds to the decoder, so a failure shows
    // which side moved.
    EXPECT_EQ(fileDecoderCode(c.in), c.code) << c.what;
    expectBuildAgrees(c.in, c.what);
  }
}

TEST(IndexDamage, PlantedMarkersWithTheRealBlockDamaged) {
  for (const NamedInput &in : generatedInputs()) {
    // With position 0, rfind can match only at the start, so this keeps the names that begin with
    // planted.
    if (in.name.rfind("planted", 0) != 0) continue;
    // An input of 4000 bytes is hit at 1000, 2000 and 3988. Inputs must hold at least 12 bytes, or
    // the unsigned subtraction wraps around.
    for (std::size_t at : {in.bytes.size() / 4, in.bytes.size() / 2, in.bytes.size() - 12}) {
      Bytes bad = in.bytes;
      bad[at] ^= 0x08;
      expectBuildAgrees(bad, in.name + " flipped at " + std::to_string(at));
    }
  }
}

}  // namespace
}  // namespace itest
