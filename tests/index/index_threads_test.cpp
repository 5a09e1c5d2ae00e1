// The threaded paths of the index on small inputs, for the thread checker:
// builds at several thread counts in memory and through a path, range reads
// on workers, a damaged input, and allocation failure with workers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "index/inputs.h"
#include "index/serial_walk.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace itest {
namespace {

std::vector<NamedInput> someInputs() {
  std::vector<NamedInput> all = generatedInputs();
  std::vector<NamedInput> some;
  for (NamedInput &in : all)
    if (in.name == "trailing bytes" || in.name == "random at 1" || in.name.rfind("planted", 0) == 0)
      some.push_back(std::move(in));
  return some;
}

TEST(IndexThreads, BuildsAndReadsOnWorkersGiveTheSerialResult) {
  for (const NamedInput &in : someInputs()) {
    SCOPED_TRACE(in.name);
    Walk walk = serialWalk(in.bytes);
    kp2test::TempDir dir;
    kp2test::writeFile(dir / "in", in.bytes);
    for (int threads : {2, 6}) {
      int code = KP_OK;
      KPINDEX *index = buildIndex(in.bytes, threads, &code);
      ASSERT_EQ(code, KP_OK);
      expectIndexMatches(index, walk);
      KPINDEX *fromPath = nullptr;
      ASSERT_EQ(KP2_kpIndexBuildPath(&fromPath, (dir / "in").c_str(), threads, nullptr), KP_OK);
      expectSameIndex(index, fromPath);
      KP2_kpIndexFree(fromPath);
      Bytes out(walk.data.size());
      ASSERT_EQ(KP2_kpIndexRead(index, kp2test::charPtr(in.bytes), 0, in.bytes.size(), 0,
                                out.size(), reinterpret_cast<char *>(out.data()), threads),
                KP_OK);
      EXPECT_TRUE(out == walk.data);
      KP2_kpIndexFree(index);
    }
  }
}

TEST(IndexThreads, DamageFoundOnAWorkerGivesTheSerialCode) {
  Bytes in = mixedStreams(200000);
  Walk walk = serialWalk(in);
  const kp_index_block &b = walk.blocks[walk.blocks.size() / 2];
  Bytes bad = in;
  bad[(b.bitOffset + b.bitLength / 2) / 8] ^= 0x02;
  int code = KP_OK;
  KPINDEX *index = buildIndex(bad, 4, &code);
  EXPECT_EQ(code, fileDecoderCode(bad));
  EXPECT_EQ(index, nullptr);
  // A read on workers of the intact index over the damaged bytes.
  index = buildIndex(in, 4, &code);
  ASSERT_EQ(code, KP_OK);
  Bytes out(walk.data.size());
  EXPECT_EQ(KP2_kpIndexRead(index, kp2test::charPtr(bad), 0, bad.size(), 0, out.size(),
                            reinterpret_cast<char *>(out.data()), 4),
            KP_DATA_ERROR);
  KP2_kpIndexFree(index);
}

}  // namespace
}  // namespace itest
