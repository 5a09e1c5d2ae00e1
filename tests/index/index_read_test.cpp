// Range reads against a full serial read: block edges, stream edges, the
// first and last byte, random offsets, pieces of the input with a base
// offset, a descriptor, and the arguments that are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

// Reads parts of the decoded data through an index and compares them with the same bytes of a full
// serial decode. The fixture makes one input, its walk and its index for each test; rangesOf()
// picks the ranges from the walk, and expected() cuts the right answer out of the walk's data. The
// ranges are read from memory and through a descriptor, and whole blocks also from a cut-out piece
// of the input. The remaining tests pass arguments that must be refused, and damaged input that
// must not decode.
struct Range {
  std::uint64_t offset;
  std::uint64_t len;
};

// Ranges that start or end at every block and stream edge, the first and
// last bytes, a few bytes in the middle of blocks, and random ranges.
std::vector<Range> rangesOf(const Walk &walk, std::uint32_t seed) {
  // The data must not be empty: size - 1 would wrap round and the remainder by size below would
  // divide by zero.
  std::uint64_t size = walk.data.size();
  std::vector<Range> r = {{0, 1}, {size - 1, 1}, {0, size}};
  for (const kp_index_block &b : walk.blocks) {
    r.push_back({b.offset, b.size});
    r.push_back({b.offset, 1});
    r.push_back({b.offset + b.size - 1, 1});
    // The last block needs at least 5 bytes, or these three would run past the data: with size 4
    // they would start at 2 and end at 5.
    r.push_back({b.offset + b.size / 2, 3});
    // Two bytes across the edge: for a block at offset 100 these are bytes 99 and 100, so two
    // blocks have to be decoded.
    if (b.offset > 0) r.push_back({b.offset - 1, 2});
  }
  for (const kp_index_stream &s : walk.streams) {
    // A stream of empty data has no blocks, and firstBlock + 0 - 1 would name a block of an
    // earlier stream or wrap below zero.
    if (s.blockCount == 0) continue;
    const kp_index_block &a = walk.blocks[s.firstBlock];
    const kp_index_block &z = walk.blocks[s.firstBlock + s.blockCount - 1];
    r.push_back({a.offset, z.offset + z.size - a.offset});
  }
  // The fixed seed gives the same ranges on each run, so a failure can be repeated.
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20; i++) {
    std::uint64_t off = rng() % size;
    // The length is from 1 up to what is left after off, at most 300000, so the range ends inside
    // the data; at off = size - 1 it is 1.
    r.push_back({off, 1 + rng() % std::min<std::uint64_t>(size - off, 300000)});
  }
  return r;
}

std::string what(const Range &r) {
  return "range " + std::to_string(r.offset) + "+" + std::to_string(r.len);
}

// Holds the input, the serial walk as the reference, and the index under test. GoogleTest calls
// TearDown even after a failed ASSERT in SetUp, so index_ has to start as null.
class IndexReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = mixedStreams(400000);
    walk_ = serialWalk(in_);
    ASSERT_EQ(walk_.code, KP_OK);
    int code = KP_OK;
    index_ = buildIndex(in_, 2, &code);
    ASSERT_EQ(code, KP_OK);
  }
  void TearDown() override { KP2_kpIndexFree(index_); }

  // The range must lie inside the walk's data, as the iterators are not checked.
  Bytes expected(const Range &r) const {
    return Bytes(walk_.data.begin() + long(r.offset), walk_.data.begin() + long(r.offset + r.len));
  }

  Bytes in_;
  Walk walk_;
  KPINDEX *index_ = nullptr;
};

TEST_F(IndexReadTest, RangesFromTheWholeInputEqualTheSerialRead) {
  for (int threads : {1, 3}) {
    for (const Range &r : rangesOf(walk_, 7)) {
      Bytes out(r.len);
      ASSERT_EQ(KP2_kpIndexRead(index_, kp2test::charPtr(in_), 0, in_.size(), r.offset, r.len,
                                reinterpret_cast<char *>(out.data()), threads),
                KP_OK)
          << what(r) << " threads " << threads;
      EXPECT_TRUE(out == expected(r)) << what(r) << " threads " << threads;
    }
  }
}

TEST_F(IndexReadTest, BlocksReadFromAPieceWithABaseOffset) {
  std::size_t n = walk_.blocks.size();
  for (std::size_t first = 0; first < n; first++) {
    for (std::size_t count : {std::size_t(1), std::size_t(2), n - first}) {
      // Near the end a count of 2 can reach past the last block; such a pair is left out.
      if (first + count > n) continue;
      const kp_index_block &a = walk_.blocks[first];
      const kp_index_block &z = walk_.blocks[first + count - 1];
      // Exactly the bytes of the blocks, as a task holding a range has them.
      std::uint64_t from = a.bitOffset / 8;
      // Rounds the end up to a whole byte: blocks from bit 37 to bit 100 need bytes 4 to 12, so
      // from is 4 and to is 13.
      std::uint64_t to = (z.bitOffset + z.bitLength + 7) / 8;
      Bytes piece(in_.begin() + long(from), in_.begin() + long(to));
      Bytes out(z.offset + z.size - a.offset);
      // The index holds positions in the whole input, so from tells the call where the piece
      // begins there.
      ASSERT_EQ(KP2_kpIndexReadBlocks(index_, kp2test::charPtr(piece), from, piece.size(), first,
                                      count, reinterpret_cast<char *>(out.data()), out.size(),
                                      count > 1 ? 2 : 1),
                KP_OK)
          << first << "+" << count;
      EXPECT_TRUE(out == expected({a.offset, out.size()})) << first << "+" << count;
      // One byte fewer on either side is not enough.
      EXPECT_EQ(
          KP2_kpIndexReadBlocks(index_, kp2test::charPtr(piece) + 1, from + 1, piece.size() - 1,
                                first, count, reinterpret_cast<char *>(out.data()), out.size(), 1),
          KP_PARAM_ERROR);
      // Without its last byte the piece lacks the final bits of block z. This has to be reported
      // as a bad argument, not as damaged data.
      EXPECT_EQ(
          KP2_kpIndexReadBlocks(index_, kp2test::charPtr(piece), from, piece.size() - 1, first,
                                count, reinterpret_cast<char *>(out.data()), out.size(), 1),
          KP_PARAM_ERROR);
    }
  }
}

TEST_F(IndexReadTest, RangesThroughADescriptorEqualTheSerialRead) {
  kp2test::TempDir dir;
  std::string path = dir / "in.kp2";
  kp2test::writeFile(path, in_);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int threads : {1, 4}) {
    for (const Range &r : rangesOf(walk_, 11)) {
      Bytes out(r.len);
      ASSERT_EQ(KP2_kpIndexReadFd(index_, fd, r.offset, r.len, reinterpret_cast<char *>(out.data()),
                                  threads),
                KP_OK)
          << what(r);
      EXPECT_TRUE(out == expected(r)) << what(r);
    }
  }
  close(fd);
}

TEST_F(IndexReadTest, BadRangesAreParamErrors) {
  char buf[16];
  char *src = kp2test::charPtr(in_);
  std::uint64_t size = KP2_kpIndexSize(index_);
  std::uint64_t blocks = KP2_kpIndexBlockCount(index_);
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), size, 1, buf, 1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), size - 1, 2, buf, 1), KP_PARAM_ERROR);
  // 1 + ~0ull wraps to 0, so a bounds check on the plain sum would let this range through.
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), 1, ~0ull, buf, 1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexRead(index_, nullptr, 0, in_.size(), 0, 1, buf, 1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), 0, 1, nullptr, 1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), 0, 1, buf, -1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexRead(nullptr, src, 0, in_.size(), 0, 1, buf, 1), KP_PARAM_ERROR);
  // An empty range is allowed even at the very end, where one byte is already refused above.
  EXPECT_EQ(KP2_kpIndexRead(index_, src, 0, in_.size(), size, 0, buf, 1), KP_OK);
  EXPECT_EQ(KP2_kpIndexReadBlocks(index_, src, 0, in_.size(), blocks, 1, buf, 16, 1),
            KP_PARAM_ERROR);
  // The same wrap-round, here in the first block plus the count.
  EXPECT_EQ(KP2_kpIndexReadBlocks(index_, src, 0, in_.size(), 1, ~0ull, buf, 16, 1),
            KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexReadBlocks(index_, src, 0, in_.size(), 0, 1, buf, 16, 1), KP_PARAM_ERROR)
      << "dest too small";
  EXPECT_EQ(KP2_kpIndexReadFd(index_, -1, 0, 1, buf, 1), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexReadFd(index_, 0, size, 1, buf, 1), KP_PARAM_ERROR);
}

TEST_F(IndexReadTest, DataThatFailItsChecksIsADataError) {
  // A byte flipped inside a block's coded data.
  const kp_index_block &b = walk_.blocks[1];
  Bytes bad = in_;
  // Turns the middle bit of the coded data into a byte index: a block at bit 1000 with 400 bits
  // gives bit 1200, byte 150.
  bad[(b.bitOffset + b.bitLength / 2) / 8] ^= 0x10;
  Bytes out(b.size);
  EXPECT_EQ(KP2_kpIndexReadBlocks(index_, kp2test::charPtr(bad), 0, bad.size(), 1, 1,
                                  reinterpret_cast<char *>(out.data()), out.size(), 1),
            KP_DATA_ERROR);
  // The whole range, on several threads.
  Bytes all(walk_.data.size());
  // Any error code will do here; the call just must not report success.
  EXPECT_NE(KP2_kpIndexRead(index_, kp2test::charPtr(bad), 0, bad.size(), 0, all.size(),
                            reinterpret_cast<char *>(all.data()), 3),
            KP_OK);
}

}  // namespace
}  // namespace itest
