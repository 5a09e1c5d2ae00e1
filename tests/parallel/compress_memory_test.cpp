// Memory of the parallel engine: a failed allocation at any point of the
// start is KP_MEM_ERROR with nothing left behind, the total stays within the
// documented bound, and (opt-in, KP2_SLOW_TESTS=1) a stream of several
// gigabytes keeps it flat.
#include <gtest/gtest.h>

#include <cstdlib>

#include "compress_driver.h"
#include "kplib.h"

using namespace kpptest;

namespace {

TEST(CompressMemory, EveryFailedAllocationIsAMemoryErrorWithNothingLeft) {
  Bytes in = textBytes(300000, 1);
  for (int threads : {2, 3}) {
    long failures = 0;
    for (long failAt = 0;; failAt++) {
      CountingHooks h;
      h.failAt = failAt;
      kp_stream s = streamWith(&h);
      int rc = KP2_kpCompressInitMT(&s, 1, 0, 0, threads);
      if (rc == KP_MEM_ERROR) {
        failures++;
        EXPECT_EQ(0, h.live) << "allocation " << failAt << ", threads " << threads;
        continue;
      }
      ASSERT_EQ(KP_OK, rc);
      // Past the last allocation: the stream works and frees everything.
      Drive d;
      d.digit = 1;
      d.threads = threads;
      d.maxIn = 50000;
      d.flushAt = {100000};
      CountingHooks h2;
      kp_stream hooks = streamWith(&h2);
      DriveResult r = driveCompress(in, d, &hooks);
      EXPECT_TRUE(r.ok) << r.failure;
      EXPECT_EQ(0, h2.live);
      EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&s));
      EXPECT_EQ(0, h.live);
      break;
    }
    EXPECT_GT(failures, 10) << threads;
  }
}

TEST(CompressMemory, TotalStaysWithinTwelveMegabytesPerWorkerAndThirtyTwo) {
  Bytes in = textBytes(6000000, 2);
  for (int threads : {2, 8}) {
    CountingHooks h;
    kp_stream hooks = streamWith(&h);
    Drive d;
    d.digit = 9;
    d.threads = threads;
    d.maxIn = 1 << 20;
    DriveResult r = driveCompress(in, d, &hooks);
    EXPECT_TRUE(r.ok) << r.failure;
    EXPECT_LE(h.peakBytes, (12LL * threads + 32) << 20) << threads;
  }
}

// Feeds `total` bytes of generated data through one stream, checking the
// peak of the hooks after the first blocks and at the end.
TEST(CompressMemory, SlowMultiGigabyteStreamKeepsMemoryFlat) {
  const char *slow = std::getenv("KP2_SLOW_TESTS");
  if (slow == nullptr || std::string(slow) != "1") GTEST_SKIP() << "set KP2_SLOW_TESTS=1";
  const unsigned long long total = 3ULL << 30;
  Bytes text = textBytes(8 << 20, 3);
  Bytes runs = runBytes(8 << 20, 4, 255);
  CountingHooks h;
  kp_stream s = streamWith(&h);
  ASSERT_EQ(KP_OK, KP2_kpCompressInitMT(&s, 9, 0, 0, 0));
  std::vector<char> out(1 << 20);
  unsigned long long sent = 0, produced = 0;
  long long earlyPeak = -1;
  int rc = KP_RUN_OK;
  while (rc != KP_STREAM_END) {
    const Bytes &piece = (sent / text.size()) % 3 == 2 ? runs : text;
    std::size_t off = std::size_t(sent % piece.size());
    bool last = sent + (piece.size() - off) >= total;
    std::size_t n = last ? std::size_t(total - sent) : piece.size() - off;
    s.next_in = const_cast<char *>(reinterpret_cast<const char *>(piece.data())) + off;
    s.avail_in = unsigned(n);
    do {
      s.next_out = out.data();
      s.avail_out = unsigned(out.size());
      rc = KP2_kpCompress(&s, last ? KP_FINISH : KP_RUN);
      ASSERT_TRUE(rc == KP_RUN_OK || rc == KP_FINISH_OK || rc == KP_STREAM_END) << rc;
      produced += out.size() - s.avail_out;
    } while (last ? rc != KP_STREAM_END : s.avail_in > 0);
    sent += n;
    if (earlyPeak < 0 && sent > (64u << 20)) earlyPeak = h.peakBytes;
  }
  EXPECT_EQ(total, (unsigned long long)s.total_in_hi32 << 32 | s.total_in_lo32);
  EXPECT_EQ(produced, (unsigned long long)s.total_out_hi32 << 32 | s.total_out_lo32);
  EXPECT_EQ(earlyPeak, h.peakBytes);
  EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&s));
  EXPECT_EQ(0, h.live);
}

}  // namespace
