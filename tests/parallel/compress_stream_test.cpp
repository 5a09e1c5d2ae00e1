// The parallel engine through the stream calls: random input and output cuts
// with random flush points give the serial bytes and only the return codes the
// serial engine gives; verbosity 2 writes the serial text; sequence errors;
// the write handle; ending the stream at any point.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compress_driver.h"
#include "kplib.h"

using namespace kpptest;

namespace {

// Drives the parallel engine through the public calls and holds it to what one thread does. Most
// comparisons first make a serial result, either compressed bytes or the text on standard error,
// and then repeat the same job with more threads. The cut tests go through driveCompress, while
// OpenStream gives the contract and shutdown tests a stream they can stop in any state and call
// out of order. The write handle is checked last, by reading its file back.
struct CutCase {
  const char *name;
  Bytes input;
  int digit;
  std::size_t maxIn;
  std::size_t maxOut;
  int flushes;  // random flush points, some of them repeated
  std::uint32_t seed;
};

std::vector<std::size_t> flushPoints(std::size_t n, int count, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::size_t> at;
  // The modulus is n + 1 so that a flush can also fall exactly at the end of the input.
  for (int i = 0; i < count; i++) at.push_back(n == 0 ? 0 : g() % (n + 1));
  if (count > 2) at.push_back(at[0]);  // a flush with nothing new to flush
  if (count > 3) at.push_back(0);
  // Drive expects its flush offsets in ascending order.
  std::sort(at.begin(), at.end());
  return at;
}

std::vector<CutCase> cutCases() {
  return {
      {"text, small pieces", textBytes(700000, 1), 1, 5000, 700, 0, 11},
      {"text, flushes", textBytes(900000, 2), 1, 100000, 65536, 6, 12},
      {"text, one-byte output", textBytes(150000, 3), 1, 40000, 1, 2, 13},
      {"runs, flushes", runBytes(3000000, 4, 300), 1, 250000, 20000, 5, 14},
      {"corpus, digit 2", readCorpus("calgary/book1"), 2, 33333, 4097, 4, 15},
      {"corpus, digit 9", readCorpus("large/bible.txt"), 9, 1 << 20, 1 << 16, 3, 16},
      {"empty, flushes", {}, 9, 0, 10, 3, 17},
  };
}

TEST(StreamCuts, RandomCutsAndFlushesGiveTheSerialBytes) {
  // Must come before cutCases(), which reads corpus files while building its list.
  KP2_SKIP_WITHOUT_CORPUS("");
  for (const CutCase &c : cutCases()) {
    Drive d;
    d.digit = c.digit;
    d.maxIn = c.maxIn;
    d.maxOut = c.maxOut;
    d.seed = c.seed;
    // Flush points are part of what is being compressed, so they are fixed once per case and
    // shared by the serial and parallel runs; the cuts may differ freely.
    d.flushAt = flushPoints(c.input.size(), c.flushes, c.seed);
    d.threads = 1;
    DriveResult serial = driveCompress(c.input, d);
    ASSERT_TRUE(serial.ok) << c.name << ": " << serial.failure;
    for (int threads : {2, 3, 8}) {
      d.threads = threads;
      for (std::uint32_t seed : {c.seed, c.seed + 100}) {
        d.seed = seed;  // other cuts, the same flush points
        DriveResult r = driveCompress(c.input, d);
        ASSERT_TRUE(r.ok) << c.name << ", threads " << threads << ": " << r.failure;
        EXPECT_EQ(serial.out, r.out) << c.name << ", threads " << threads << ", seed " << seed;
      }
    }
  }
}

// Standard error of a whole compression at the given verbosity.
std::string stderrOf(const Bytes &in, const Drive &d) {
  testing::internal::CaptureStderr();
  DriveResult r = driveCompress(in, d);
  // The capture is ended before the check below, so a failure message cannot become part of the
  // text being compared.
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok) << r.failure;
  return text;
}

TEST(StreamDiagnostics, VerbosityTwoWritesTheSerialLinesInOrder) {
  // Periodic data overruns the main sort's budget: its fallback line is
  // buffered by the worker and must follow its block's line.
  Bytes in;
  // Gives 240000 bytes with a period of six.
  for (int i = 0; i < 40000; i++) in.insert(in.end(), {'a', 'b', 'c', 'a', 'b', 'd'});
  Bytes text = textBytes(400000, 5);
  in.insert(in.end(), text.begin(), text.end());
  Drive d;
  d.digit = 1;
  d.verbosity = 2;
  d.maxIn = 30000;
  d.maxOut = 5000;
  // Repeated offsets add flushes with nothing new to write, both before any input and in
  // mid-stream.
  d.flushAt = {0, 0, 100000, 100000, 300000};
  d.threads = 1;
  std::string serial = stderrOf(in, d);
  // Without these two checks, the comparison could pass on text that lacks the fallback line or
  // the closing line.
  ASSERT_NE(serial.find("too repetitive"), std::string::npos);
  ASSERT_NE(serial.find("final combined CRC"), std::string::npos);
  for (int threads : {2, 3, 8}) {
    d.threads = threads;
    EXPECT_EQ(serial, stderrOf(in, d)) << "threads " << threads;
  }
}

TEST(StreamDiagnostics, VerbosityThreeAndAboveRunsTheSerialEngine) {
  Bytes in = textBytes(250000, 6);
  Drive d;
  d.digit = 1;
  d.verbosity = 3;
  d.flushAt = {120000};
  d.threads = 1;
  std::string serial = stderrOf(in, d);
  ASSERT_NE(serial.find("bytes: mapping"), std::string::npos);
  d.threads = 4;
  EXPECT_EQ(serial, stderrOf(in, d));
}

// A stream of the given thread count with the first `taken` bytes of in
// passed with KP_RUN; output goes to a small buffer.
struct OpenStream {
  kp_stream s{};
  char out[64];
  OpenStream(int threads, const Bytes &in, unsigned taken, kp_stream hooks = kp_stream{}) {
    // The hooks are copied into the stream. There is no destructor, so each test must call
    // KP2_kpCompressEnd itself.
    s = hooks;
    EXPECT_EQ(KP_OK, KP2_kpCompressInitMT(&s, 1, 0, 0, threads));
    s.next_in = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    s.avail_in = taken;
    while (s.avail_in > 0) {
      // Each call overwrites the same 64 bytes; the tests using this type look at return codes and
      // counters, not at the output.
      s.next_out = out;
      s.avail_out = sizeof out;
      EXPECT_EQ(KP_RUN_OK, KP2_kpCompress(&s, KP_RUN));
    }
  }
  int call(int action, unsigned outRoom) {
    s.next_out = out;
    s.avail_out = outRoom;
    return KP2_kpCompress(&s, action);
  }
};

TEST(StreamContract, SequenceErrorsAndNoProgressMatchTheSerialEngine) {
  Bytes in = textBytes(500000, 7);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    {
      OpenStream o(threads, in, 0);
      EXPECT_EQ(KP_PARAM_ERROR, o.call(KP_RUN, 64));  // nothing in, nothing out
      EXPECT_EQ(KP_PARAM_ERROR, o.call(99, 64));
      // A finish on an empty stream fits in 64 bytes and so completes in one call.
      EXPECT_EQ(KP_STREAM_END, o.call(KP_FINISH, 64));
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_FINISH, 64));
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_RUN, 64));
      EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&o.s));
    }
    {
      OpenStream o(threads, in, 300000);
      // One byte of room cannot hold the pending output, which leaves the flush open for the calls
      // below.
      EXPECT_EQ(KP_FLUSH_OK, o.call(KP_FLUSH, 1));
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_RUN, 64));
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_FINISH, 64));
      // While a flush is open, avail_in must stay as the library left it, here 0, so 5 is refused.
      o.s.avail_in = 5;  // the flush covers no input
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_FLUSH, 64));
      o.s.avail_in = 0;
      int rc;
      // Drains the flush 64 bytes at a time until the code changes.
      while ((rc = o.call(KP_FLUSH, 64)) == KP_FLUSH_OK) {
      }
      EXPECT_EQ(KP_RUN_OK, rc);
      // The stream is running again, but a run call with no input makes no progress.
      EXPECT_EQ(KP_PARAM_ERROR, o.call(KP_RUN, 64));
      // next_in has already moved past the first 300000 bytes, so these are the next 100 of the
      // same buffer, which makes the total 300100 below.
      o.s.avail_in = 100;
      EXPECT_EQ(KP_FINISH_OK, o.call(KP_FINISH, 1));
      unsigned left = o.s.avail_in;
      // A finish follows the same rule as a flush: one byte more than the library left is refused,
      // and restoring the count lets it go on.
      o.s.avail_in = left + 1;
      EXPECT_EQ(KP_SEQUENCE_ERROR, o.call(KP_FINISH, 64));
      o.s.avail_in = left;
      while ((rc = o.call(KP_FINISH, 64)) == KP_FINISH_OK) {
      }
      EXPECT_EQ(KP_STREAM_END, rc);
      EXPECT_EQ(300100u, o.s.total_in_lo32);
      EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&o.s));
    }
  }
}

TEST(StreamContract, BadParametersAreRefused) {
  kp_stream s{};
  // Each call has one bad argument: a negative thread count, digit 0, a work factor of 251, and a
  // null stream.
  EXPECT_EQ(KP_PARAM_ERROR, KP2_kpCompressInitMT(&s, 9, 0, 0, -1));
  EXPECT_EQ(KP_PARAM_ERROR, KP2_kpCompressInitMT(&s, 0, 0, 0, 4));
  EXPECT_EQ(KP_PARAM_ERROR, KP2_kpCompressInitMT(&s, 9, 0, 251, 4));
  EXPECT_EQ(KP_PARAM_ERROR, KP2_kpCompressInitMT(nullptr, 9, 0, 0, 4));
}

TEST(StreamEnd, EndingAtAnyPointJoinsTheWorkersAndFreesEverything) {
  Bytes in = textBytes(2000000, 8);
  // From no input at all to the whole of it, so the end can come before, during or after the
  // workers' main load.
  for (unsigned taken : {0u, 1u, 250000u, 2000000u}) {
    for (int stage = 0; stage < 4; stage++) {
      // Declared outside the inner scope so that the counters outlive the stream whose hooks point
      // to them.
      CountingHooks h;
      {
        OpenStream o(4, in, taken, streamWith(&h));
        // The return code is ignored because, with little or no input, the flush may already be
        // complete. Stage 0 makes no extra call and ends a stream that is still running.
        if (stage == 1) o.call(KP_FLUSH, 10);   // flush under way
        if (stage == 2) o.call(KP_FINISH, 10);  // finish under way
        if (stage == 3)
          while (o.call(KP_FINISH, 64) == KP_FINISH_OK) {
          }
        EXPECT_EQ(KP_OK, KP2_kpCompressEnd(&o.s));
        EXPECT_EQ(nullptr, o.s.state);
        // The first end cleared the state pointer, so a second one is refused instead of freeing
        // twice.
        EXPECT_EQ(KP_PARAM_ERROR, KP2_kpCompressEnd(&o.s));
      }
      EXPECT_EQ(0, h.live) << taken << " bytes, stage " << stage;
    }
  }
}

Bytes writeThroughHandle(const Bytes &in, int threads, std::uint32_t seed) {
  FILE *f = std::tmpfile();
  int err = KP_OK;
  KPFILE *w = KP2_kpWriteOpenMT(&err, f, 3, 0, 0, threads);
  EXPECT_EQ(KP_OK, err);
  std::mt19937 g(seed);
  std::size_t pos = 0;
  while (pos < in.size()) {
    // Writes of 1 to 200000 bytes, so the handle gets its input in uneven pieces that depend on
    // the seed.
    std::size_t n = std::min<std::size_t>(in.size() - pos, 1 + g() % 200000);
    KP2_kpWrite(&err, w, const_cast<unsigned char *>(in.data()) + pos, int(n));
    EXPECT_EQ(KP_OK, err);
    pos += n;
  }
  unsigned in_lo = 0, out_lo = 0;
  KP2_kpWriteClose(&err, w, 0, &in_lo, &out_lo);
  EXPECT_EQ(KP_OK, err);
  EXPECT_EQ(in.size(), in_lo);
  // The file is still open after the handle closes. The seek gives its size, and repositioning is
  // required in C between writing a stream and reading it.
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::rewind(f);
  Bytes out(std::size_t(size > 0 ? size : 0));
  EXPECT_EQ(out.size(), std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  // The output count reported at close must equal the size of the file.
  EXPECT_EQ(out.size(), out_lo);
  return out;
}

TEST(WriteHandle, WritesTheSerialFile) {
  KP2_SKIP_WITHOUT_CORPUS("");
  Bytes in = readCorpus("large/world192.txt");
  Bytes serial = writeThroughHandle(in, 1, 1);
  // Guards against comparing results that are empty or nearly so.
  ASSERT_GT(serial.size(), 100u);
  // Each thread count also gets its own seed, so the write sizes differ from those of the serial
  // run.
  for (int threads : {2, 5, 0}) EXPECT_EQ(serial, writeThroughHandle(in, threads, 2 + threads));
}

}  // namespace
