// Memory of the parallel engine: a failed allocation at any point of the
// start is KP_MEM_ERROR with nothing left behind, the total stays within the
// documented bound, a finish gives the jobs back before its stream ends, and
// (opt-in, KP2_SLOW_TESTS=1) a stream of several gigabytes keeps it flat.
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

// Drives a stream to its end with output windows of `window` bytes, a flush
// after `flushAt` input bytes if that is not 0; returns the bytes out and
// stores the hooks' live bytes at the end, before the end call.
Bytes finishThrough(kp_stream *s, const Bytes &in, std::size_t flushAt, std::size_t window,
                    const CountingHooks &h, long long *liveAtEnd) {
  Bytes out;
  std::vector<char> buf(window);
  std::size_t pos = 0;
  auto step = [&](std::size_t end, int action) {
    s->next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data())) + pos;
    s->avail_in = unsigned(end - pos);
    s->next_out = buf.data();
    s->avail_out = unsigned(buf.size());
    int rc = KP2_kpCompress(s, action);
    pos = end - s->avail_in;
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s->avail_out));
    return rc;
  };
  if (flushAt > 0) {
    int rc;
    while ((rc = step(flushAt, KP_FLUSH)) == KP_FLUSH_OK) {
    }
    EXPECT_EQ(KP_RUN_OK, rc);
  }
  int rc;
  while ((rc = step(in.size(), KP_FINISH)) == KP_FINISH_OK) {
  }
  EXPECT_EQ(KP_STREAM_END, rc);
  *liveAtEnd = h.liveBytes;
  return out;
}

// After a finish has queued its last block, the jobs (at least two per
// worker, each holding a whole block) are freed before the stream ends, and
// the workers' workspaces as the workers run out of blocks. Block counts
// around the worker count, with and without a flush before the finish, and
// output taken whole or a little at a time.
TEST(CompressMemory, AFinishGivesTheJobsBackBeforeTheStreamEnds) {
  constexpr int kWorkers = 4;
  constexpr std::size_t kBlock = 100000;  // a little more than a digit-1 block holds
  struct Case {
    std::size_t blocks;
    std::size_t flushAt;
  };
  const Case cases[] = {{1, 0},
                        {2, 0},
                        {kWorkers - 1, 0},
                        {kWorkers, 0},
                        {kWorkers + 1, 0},
                        {6 * kWorkers, 0},
                        {kWorkers + 1, 2 * kBlock + 17},
                        {6 * kWorkers, 9 * kBlock}};
  for (const Case &c : cases) {
    // Ends half way into its last block.
    Bytes in = textBytes(c.blocks * kBlock - kBlock / 2, std::uint32_t(c.blocks));
    CountingHooks one;
    kp_stream serialStream = streamWith(&one);
    ASSERT_EQ(KP_OK, KP2_kpCompressInitMT(&serialStream, 1, 0, 0, 1));
    long long unused = 0;
    Bytes serial = finishThrough(&serialStream, in, c.flushAt, 1 << 16, one, &unused);
    EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&serialStream));
    for (std::size_t window : {std::size_t(1) << 22, std::size_t(777)}) {
      CountingHooks h;
      kp_stream s = streamWith(&h);
      ASSERT_EQ(KP_OK, KP2_kpCompressInitMT(&s, 1, 0, 0, kWorkers));
      long long started = h.liveBytes;
      long long liveAtEnd = 0;
      Bytes out = finishThrough(&s, in, c.flushAt, window, h, &liveAtEnd);
      EXPECT_TRUE(out == serial) << c.blocks << " blocks, flush at " << c.flushAt;
      EXPECT_LE(liveAtEnd, started - 2LL * kWorkers * (long long)kBlock) << c.blocks << " blocks";
      EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&s));
      EXPECT_EQ(0, h.live) << c.blocks << " blocks";
    }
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
