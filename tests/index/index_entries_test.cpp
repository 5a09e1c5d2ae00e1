// The index of valid inputs holds exactly the streams and blocks the serial
// decoder reads, whatever the thread count.
#include <gtest/gtest.h>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/corpus.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

// Builds an index over one input in several ways and checks that the results agree with the serial
// decoder. The input must be valid, since both the walk and the file reader have to end with
// KP_OK. Each index built in memory is matched against the walk; the first one is kept as the
// reference for the later thread counts and for the builds from a file, and is freed last. The
// tests below feed it generated and corpus inputs, and add fixed expectations for block counts,
// offset queries and refused arguments.
void expectIndexOfWalk(const Bytes &in, const std::string &name) {
  SCOPED_TRACE(name);
  Walk walk = serialWalk(in);
  ASSERT_EQ(walk.code, KP_OK);
  ASSERT_EQ(fileDecoderCode(in), KP_OK);
  KPINDEX *first = nullptr;
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    int code = KP_OK;
    KPINDEX *index = buildIndex(in, threads, &code);
    ASSERT_EQ(code, KP_OK);
    expectIndexMatches(index, walk);
    EXPECT_EQ(KP2_kpIndexInputSize(index), in.size());
    if (first == nullptr) {
      first = index;
    } else {
      expectSameIndex(first, index);
      KP2_kpIndexFree(index);
    }
  }
  // Through a descriptor, read in segments with pread.
  kp2test::TempDir dir;
  kp2test::writeFile(dir / "in", in);
  for (int threads : {1, 2, 5}) {
    KPINDEX *index = nullptr;
    ASSERT_EQ(KP2_kpIndexBuildPath(&index, (dir / "in").c_str(), threads, nullptr), KP_OK);
    expectSameIndex(first, index);
    KP2_kpIndexFree(index);
  }
  KP2_kpIndexFree(first);
}

TEST(IndexEntries, GeneratedInputsMatchTheSerialWalk) {
  for (const NamedInput &in : generatedInputs()) expectIndexOfWalk(in.bytes, in.name);
}

TEST(IndexEntries, CorpusFilesAtSeveralDigitsMatchTheSerialWalk) {
  KP2_SKIP_WITHOUT_CORPUS("calgary/book1");
  struct Case {
    const char *file;
    int digit;
  } cases[] = {{"calgary/book1", 1},          {"calgary/book1", 5}, {"calgary/book1", 9},
               {"canterbury/kennedy.xls", 2}, {"calgary/pic", 1},   {"large/bible.txt", 9}};
  for (const Case &c : cases) {
    Bytes in = corpusStream(c.file, c.digit);
    // The guard above looks for book1 alone, so another corpus file may still be missing; it comes
    // back as empty bytes and is passed over.
    if (in.empty()) continue;
    expectIndexOfWalk(in, std::string(c.file) + " at " + std::to_string(c.digit));
  }
}

TEST(IndexEntries, BlocksLongerThanASegmentAndItsFirstRead) {
  // Blocks of random bytes at digit 9 take about 900 kB each, so they run
  // far into the next segment.
  expectIndexOfWalk(compress(kp2test::randomBytes(2700000, 5), 9), "random at 9");
}

TEST(IndexEntries, PlantedMarkersNeverBecomeEntries) {
  for (const NamedInput &in : generatedInputs()) {
    // With position 0, rfind can match only at the start, so this is a prefix test on the name.
    if (in.name.rfind("planted", 0) != 0) continue;
    int code = KP_OK;
    KPINDEX *index = buildIndex(in.bytes, 4, &code);
    ASSERT_EQ(code, KP_OK);
    // Three crafted blocks in one stream: the fake ones inside are not counted.
    EXPECT_EQ(KP2_kpIndexStreamCount(index), 1u) << in.name;
    EXPECT_EQ(KP2_kpIndexBlockCount(index), 3u) << in.name;
    KP2_kpIndexFree(index);
  }
}

TEST(IndexEntries, QueriesOfTheIndex) {
  Bytes in = mixedStreams(300000);
  int code = KP_OK;
  KPINDEX *index = buildIndex(in, 1, &code);
  ASSERT_EQ(code, KP_OK);
  unsigned long long n = KP2_kpIndexBlockCount(index);
  ASSERT_GT(n, 2u);
  for (unsigned long long i = 0; i < n; i++) {
    kp_index_block b{};
    ASSERT_EQ(KP2_kpIndexBlock(index, i, &b), KP_OK);
    // Both ends of a block must lead back to it: a block at offset 100 with size 50 is found from
    // 100 and from 149.
    EXPECT_EQ(KP2_kpIndexFindBlock(index, b.offset), i);
    EXPECT_EQ(KP2_kpIndexFindBlock(index, b.offset + b.size - 1), i);
  }
  // The offset one past the last byte lies in no block, and the answer for it is the block count.
  EXPECT_EQ(KP2_kpIndexFindBlock(index, KP2_kpIndexSize(index)), n);
  kp_index_block b{};
  kp_index_stream s{};
  EXPECT_EQ(KP2_kpIndexBlock(index, n, &b), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexStream(index, KP2_kpIndexStreamCount(index), &s), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexBlock(index, 0, nullptr), KP_PARAM_ERROR);
  KP2_kpIndexFree(index);
  EXPECT_EQ(KP2_kpIndexBlockCount(nullptr), 0u);
}

TEST(IndexEntries, BadArgumentsAreParamErrors) {
  // Starts as a non-null dummy, so the null checks below show that a refused call cleared it; it
  // must not be dereferenced.
  KPINDEX *index = reinterpret_cast<KPINDEX *>(1);
  EXPECT_EQ(KP2_kpIndexBuild(nullptr, "", 0, 1, nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexBuild(&index, nullptr, 5, 1, nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(index, nullptr);
  EXPECT_EQ(KP2_kpIndexBuild(&index, "x", 1, -1, nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexBuildFd(&index, -1, 1, nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpIndexBuildPath(&index, nullptr, 1, nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(index, nullptr);
}

}  // namespace
}  // namespace itest
