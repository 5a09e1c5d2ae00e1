// The stream calls' contract: argument checks, call sequence, the record's
// identity check, allocation hooks and the 64-bit totals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "compress/compress_state.h"
#include "decompress/decode_state.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// Allocation hooks that count live blocks and can refuse the n-th request.
struct CountingHooks {
  int failAt = -1;  // 0-based index of the request to refuse
  int calls = 0;
  // The release hook receives no size, so each block's size is looked up here by its address.
  std::map<void *, size_t> live;
  size_t peak = 0, current = 0;

  // Items are counted as bytes, which holds because every request is expected to have size 1.
  static void *alloc(void *opaque, int items, int size) {
    auto *h = static_cast<CountingHooks *>(opaque);
    EXPECT_EQ(size, 1);
    // Refused requests are counted too, so failAt names a position in the whole sequence. The
    // default of -1 matches no call.
    if (h->calls++ == h->failAt) return nullptr;
    void *p = std::malloc(size_t(items) * size_t(size));
    h->live[p] = size_t(items);
    h->current += size_t(items);
    if (h->current > h->peak) h->peak = h->current;
    return p;
  }
  static void release(void *opaque, void *p) {
    auto *h = static_cast<CountingHooks *>(opaque);
    auto it = h->live.find(p);
    // The assertion returns before the iterator is used and before free sees a pointer that did
    // not come from here.
    ASSERT_NE(it, h->live.end()) << "freeing memory not from the hook";
    h->current -= it->second;
    h->live.erase(it);
    std::free(p);
  }
  // Must run before the stream's init call. The record keeps this object's address, so the hooks
  // have to outlive the stream.
  void install(kp_stream &s) {
    s.kpalloc = alloc;
    s.kpfree = release;
    s.opaque = this;
  }
};

}  // namespace

TEST(CompressInit, ArgumentChecks) {
  struct Case {
    int digit, verbosity, wf, rc;
  };
  // The digit must be 1 to 9 and the work factor 0 to 250, while verbosity is accepted here even
  // at -5 and 99.
  const Case cases[] = {{0, 0, 0, KP_PARAM_ERROR},  {10, 0, 0, KP_PARAM_ERROR},
                        {1, 0, -1, KP_PARAM_ERROR}, {1, 0, 251, KP_PARAM_ERROR},
                        {1, -5, 0, KP_OK},          {1, 99, 250, KP_OK}};
  for (const auto &c : cases) {
    kp_stream s = freshStream();
    EXPECT_EQ(KP2_kpCompressInit(&s, c.digit, c.verbosity, c.wf), c.rc);
    if (c.rc == KP_OK) {
      EXPECT_EQ(KP2_kpCompressEnd(&s), KP_OK);
    } else {
      EXPECT_EQ(s.state, nullptr);
      EXPECT_EQ(s.kpalloc, nullptr);  // nothing touched before the checks pass
    }
  }
  EXPECT_EQ(KP2_kpCompressInit(nullptr, 9, 0, 0), KP_PARAM_ERROR);
}

TEST(CompressInit, WorkFactorZeroMeansThirty) {
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpCompressInit(&s, 1, 0, 0), KP_OK);
  EXPECT_EQ(static_cast<EState *>(s.state)->workFactor, 30);
  KP2_kpCompressEnd(&s);
}

TEST(Hooks, NullHooksGetDefaults) {
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&s, 0, 0), KP_OK);
  EXPECT_NE(s.kpalloc, nullptr);
  EXPECT_NE(s.kpfree, nullptr);
  KP2_kpDecompressEnd(&s);
}

TEST(Hooks, EveryFailingAllocationIsCleanedUp) {
  // The compressor makes four requests at init; refuse each in turn.
  for (int failAt = 0; failAt < 4; failAt++) {
    CountingHooks h;
    h.failAt = failAt;
    kp_stream s = freshStream();
    h.install(s);
    // Requests before the refused one were granted, so an empty map afterwards shows that init
    // gave them all back.
    EXPECT_EQ(KP2_kpCompressInit(&s, 9, 0, 0), KP_MEM_ERROR) << failAt;
    EXPECT_TRUE(h.live.empty()) << "leak when request " << failAt << " fails";
    EXPECT_EQ(s.state, nullptr);
  }
  CountingHooks h;
  // The decoder's first request is made at init; the next test covers the ones made later.
  h.failAt = 0;
  kp_stream s = freshStream();
  h.install(s);
  EXPECT_EQ(KP2_kpDecompressInit(&s, 0, 0), KP_MEM_ERROR);
  EXPECT_TRUE(h.live.empty());
}

TEST(Hooks, DecoderBlockArrayFailureIsReported) {
  Bytes z = compress(textBytes(1000, 1), 3);
  for (int small : {0, 1}) {
    // Request 0 belongs to init. The normal mode then asks for one array and the small mode for
    // two, so failAt runs over 1, or over 1 and 2.
    for (int failAt = 1; failAt <= 1 + small; failAt++) {
      CountingHooks h;
      h.failAt = failAt;
      kp_stream s = freshStream();
      h.install(s);
      // Init succeeds because the block arrays are requested during decoding, once the stream has
      // been read far enough to give its block size.
      ASSERT_EQ(KP2_kpDecompressInit(&s, 0, small), KP_OK);
      char out[2000];
      s.next_in = cp(z);
      s.avail_in = unsigned(z.size());
      s.next_out = out;
      s.avail_out = sizeof out;
      EXPECT_EQ(KP2_kpDecompress(&s), KP_MEM_ERROR);
      // After a memory error the stream must still be ended, and that call releases what had been
      // granted.
      EXPECT_EQ(KP2_kpDecompressEnd(&s), KP_OK);
      EXPECT_TRUE(h.live.empty());
    }
  }
}

// The memory a stream holds is fixed by its block-size digit.
TEST(Hooks, MemoryPerDigit) {
  for (int digit : {1, 9}) {
    CountingHooks h;
    kp_stream s = freshStream();
    h.install(s);
    ASSERT_EQ(KP2_kpCompressInit(&s, digit, 0, 0), KP_OK);
    size_t n = 100000u * unsigned(digit);
    // Two arrays of n 32-bit words, 34 spare words (136 bytes) and a table of 65537 words (262148
    // bytes). For digit 1 this is 1062284 bytes on top of the state.
    EXPECT_EQ(h.current, sizeof(EState) + 4 * n + 4 * n + 136 + 262148);
    KP2_kpCompressEnd(&s);
    EXPECT_TRUE(h.live.empty());
  }
  Bytes z = compress(Bytes(10, 'a'), 1);
  for (int small : {0, 1}) {
    CountingHooks h;
    kp_stream s = freshStream();
    h.install(s);
    ASSERT_EQ(KP2_kpDecompressInit(&s, 0, small), KP_OK);
    char out[64];
    s.next_in = cp(z);
    s.avail_in = unsigned(z.size());
    s.next_out = out;
    s.avail_out = sizeof out;
    EXPECT_EQ(KP2_kpDecompress(&s), KP_STREAM_END);
    // For digit 1 the small mode holds 2.5 bytes per block byte and the normal mode 4. The peak
    // also counts anything released before the check.
    EXPECT_EQ(h.peak, sizeof(DState) + (small ? 200000u + 50000u : 400000u));
    KP2_kpDecompressEnd(&s);
  }
}

TEST(StreamRecord, CopiesNullsAndEndedRecordsAreRejected) {
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpCompressInit(&s, 1, 0, 0), KP_OK);
  // The copy holds the same state pointer but lies at another address, and that alone makes the
  // calls refuse it.
  kp_stream copy = s;
  EXPECT_EQ(KP2_kpCompress(&copy, KP_RUN), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpCompressEnd(&copy), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpCompress(nullptr, KP_RUN), KP_PARAM_ERROR);
  // This succeeds only if the refused end call on the copy left the state intact.
  EXPECT_EQ(KP2_kpCompressEnd(&s), KP_OK);
  // A second end is reported as an error and does not release the state again.
  EXPECT_EQ(KP2_kpCompressEnd(&s), KP_PARAM_ERROR);

  kp_stream d = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&d, 0, 0), KP_OK);
  kp_stream dcopy = d;
  EXPECT_EQ(KP2_kpDecompress(&dcopy), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpDecompressEnd(&dcopy), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpDecompress(nullptr), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpDecompressEnd(&d), KP_OK);
  EXPECT_EQ(KP2_kpDecompressEnd(&d), KP_PARAM_ERROR);
}

TEST(DecompressInit, ArgumentChecks) {
  struct Case {
    int verbosity, small, rc;
  };
  // Verbosity runs from 0 to 4 here, unlike in the compressor, and small must be 0 or 1.
  const Case cases[] = {
      {0, 2, KP_PARAM_ERROR}, {5, 0, KP_PARAM_ERROR}, {-1, 0, KP_PARAM_ERROR}, {4, 1, KP_OK}};
  for (const auto &c : cases) {
    CountingHooks h;
    kp_stream s = freshStream();
    h.install(s);
    EXPECT_EQ(KP2_kpDecompressInit(&s, c.verbosity, c.small), c.rc);
    if (c.rc != KP_OK) {
      // The arguments are checked before any memory is requested.
      EXPECT_EQ(h.calls, 0);
    } else {
      KP2_kpDecompressEnd(&s);
    }
  }
}

class CompressSequence : public ::testing::Test {
 protected:
  kp_stream s = freshStream();
  char out[64];
  void SetUp() override { ASSERT_EQ(KP2_kpCompressInit(&s, 1, 0, 0), KP_OK); }
  // Runs whatever phase a test left the stream in, whether running, flushing or ended.
  void TearDown() override { KP2_kpCompressEnd(&s); }
  // Each call points the output back at the start of the same buffer, so earlier output is
  // overwritten; these tests look at codes and totals, not at the bytes.
  void window(const char *in, unsigned inLen, unsigned outLen) {
    s.next_in = const_cast<char *>(in);
    s.avail_in = inLen;
    s.next_out = out;
    s.avail_out = outLen;
  }
};

TEST_F(CompressSequence, RunWithoutProgressIsAParamError) {
  window("", 0, sizeof out);
  EXPECT_EQ(KP2_kpCompress(&s, KP_RUN), KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpCompress(&s, 7), KP_PARAM_ERROR);
}

TEST_F(CompressSequence, FinishWithoutRoomThenWithRoom) {
  window("", 0, 0);
  // Without output room the call can make no progress, which is an error even though finishing has
  // begun.
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_SEQUENCE_ERROR);
  window("", 0, 5);
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_FINISH_OK);
  window("", 0, 0);
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_SEQUENCE_ERROR);
  window("", 0, sizeof out);
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_STREAM_END);
  // The stream for empty input is 14 bytes long: 5 came out in the first window and 9 in this one.
  EXPECT_EQ(s.total_out_lo32, 14u);
  // Once the stream has ended, no action is accepted any more.
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_SEQUENCE_ERROR);
  EXPECT_EQ(KP2_kpCompress(&s, KP_RUN), KP_SEQUENCE_ERROR);
}

TEST_F(CompressSequence, FlushRules) {
  // One byte of room keeps the flush from completing, so the calls below meet it half done.
  window("abcdef", 6, 1);
  EXPECT_EQ(KP2_kpCompress(&s, KP_FLUSH), KP_FLUSH_OK);
  EXPECT_EQ(KP2_kpCompress(&s, KP_RUN), KP_SEQUENCE_ERROR);
  EXPECT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_SEQUENCE_ERROR);
  // The input left must be unchanged between calls of one flush. One extra byte is refused, and
  // the flush can go on once the old count is back.
  unsigned keep = s.avail_in;
  s.avail_in = keep + 1;
  EXPECT_EQ(KP2_kpCompress(&s, KP_FLUSH), KP_SEQUENCE_ERROR);
  s.avail_in = keep;
  int rc;
  do {
    s.next_out = out;
    s.avail_out = sizeof out;
    rc = KP2_kpCompress(&s, KP_FLUSH);
  } while (rc == KP_FLUSH_OK);
  EXPECT_EQ(rc, KP_RUN_OK);
  // New input is accepted again now that the flush has returned KP_RUN_OK.
  window("gh", 2, sizeof out);
  EXPECT_EQ(KP2_kpCompress(&s, KP_RUN), KP_RUN_OK);
}

TEST(Totals, CarryIntoHighHalf) {
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpCompressInit(&s, 1, 0, 0), KP_OK);
  // This is 16 below the wrap, so 100 input bytes leave a low half of 84 and carry 1 into the high
  // half.
  s.total_in_lo32 = 0xFFFFFFF0u;
  Bytes in = textBytes(100, 2);
  char out[1000];
  s.next_in = cp(in);
  s.avail_in = unsigned(in.size());
  s.next_out = out;
  s.avail_out = sizeof out;
  // One below the wrap: the first byte out carries, and the low half ends at one less than the
  // bytes produced.
  s.total_out_lo32 = 0xFFFFFFFFu;
  ASSERT_EQ(KP2_kpCompress(&s, KP_FINISH), KP_STREAM_END);
  EXPECT_EQ(s.total_in_hi32, 1u);
  EXPECT_EQ(s.total_in_lo32, 100u - 16u);
  EXPECT_EQ(s.total_out_hi32, 1u);
  unsigned produced = sizeof out - s.avail_out;
  EXPECT_EQ(s.total_out_lo32, produced - 1);
  KP2_kpCompressEnd(&s);

  // The decoder's per-call output count carries the same way.
  Bytes z(out, out + produced);
  kp_stream d = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&d, 0, 0), KP_OK);
  // Two below the wrap, so the 100 decoded bytes leave 98.
  d.total_out_lo32 = 0xFFFFFFFEu;
  d.total_in_lo32 = 0xFFFFFFFFu;
  char back[200];
  d.next_in = cp(z);
  d.avail_in = unsigned(z.size());
  d.next_out = back;
  d.avail_out = sizeof back;
  ASSERT_EQ(KP2_kpDecompress(&d), KP_STREAM_END);
  EXPECT_EQ(d.total_out_hi32, 1u);
  EXPECT_EQ(d.total_out_lo32, 98u);
  EXPECT_EQ(d.total_in_hi32, 1u);
  EXPECT_EQ(d.total_in_lo32, unsigned(z.size()) - 1);
  KP2_kpDecompressEnd(&d);
}

TEST(DecompressSequence, EmptyWindowsAndEnd) {
  Bytes z = compress(textBytes(5000, 3), 1);
  kp_stream d = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&d, 0, 0), KP_OK);
  d.avail_in = 0;
  d.avail_out = 0;
  // The decoder takes a call with nothing to read or write as no error, whereas the compressor
  // refuses KP_RUN without input.
  EXPECT_EQ(KP2_kpDecompress(&d), KP_OK);
  EXPECT_EQ(d.total_in_lo32, 0u);
  // No output room: the first block can still be decoded.
  d.next_in = cp(z);
  d.avail_in = unsigned(z.size());
  EXPECT_EQ(KP2_kpDecompress(&d), KP_OK);
  EXPECT_GT(d.total_in_lo32, 0u);
  EXPECT_EQ(d.total_out_lo32, 0u);
  char out[6000];
  d.next_out = out;
  d.avail_out = sizeof out;
  // The 6000-byte buffer holds all 5000 bytes, so one call reaches the end.
  EXPECT_EQ(KP2_kpDecompress(&d), KP_STREAM_END);
  EXPECT_EQ(KP2_kpDecompress(&d), KP_SEQUENCE_ERROR);
  KP2_kpDecompressEnd(&d);
}

// Bytes after the trailer are left in the caller's window.
TEST(DecompressSequence, TrailingBytesAreNotConsumed) {
  Bytes z = compress(textBytes(3000, 4), 1);
  Bytes two = z;
  two.insert(two.end(), z.begin(), z.end());
  DecodeResult r = decompress(two);
  EXPECT_EQ(r.rc, KP_STREAM_END);
  // The second stream stays unread, so the caller can begin a new decoder at that point.
  EXPECT_EQ(r.consumed, z.size());
}
