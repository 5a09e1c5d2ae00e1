// Compressed file writer.
#include <fcntl.h>
#include <sys/stat.h>

#include "file_test_util.h"

using namespace kp2test;

namespace {

// A starting value for out-parameters: if it is still there after a call, the call did not write
// it. It differs from the result codes checked here.
constexpr int kUnset = 12345;

struct WriteOpenCase {
  const char *what;
  // Passes a null FILE in place of an open one; the other arguments are valid in that case, so the
  // null alone causes the error.
  bool nullFile;
  int blockSize100k, verbosity, workFactor;
  // The code expected in the out-parameter. KP_OK also means that a handle must be returned, any
  // other value that none may be.
  int expected;
};

void PrintTo(const WriteOpenCase &c, std::ostream *os) {
  *os << c.what;
}

class WriteOpenParams : public ::testing::TestWithParam<WriteOpenCase> {};

TEST_P(WriteOpenParams, ReportsAndReturns) {
  const WriteOpenCase &c = GetParam();
  std::string path = tempPath("open");
  FILE *f = c.nullFile ? nullptr : openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, c.blockSize100k, c.verbosity, c.workFactor);
  EXPECT_EQ(err, c.expected);
  if (c.expected == KP_OK) {
    ASSERT_NE(b, nullptr);
    // A fresh handle starts with no error, in writing direction and with an empty buffer, and it
    // keeps the caller's FILE pointer itself.
    EXPECT_EQ(b->lastErr, KP_OK);
    EXPECT_TRUE(b->writing);
    EXPECT_TRUE(b->initialisedOk);
    EXPECT_EQ(b->bufN, 0);
    EXPECT_EQ(b->handle, f);
    unsigned in = kUnset, out = kUnset;
    // Closing without abandoning still writes a complete empty stream, so the count is 14 bytes
    // out for 0 bytes in.
    KP2_kpWriteClose(&err, b, 0, &in, &out);
    EXPECT_EQ(err, KP_OK);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 14u);
  } else {
    EXPECT_EQ(b, nullptr);
    // The same call with a null out-parameter must not crash either.
    EXPECT_EQ(KP2_kpWriteOpen(nullptr, f, c.blockSize100k, c.verbosity, c.workFactor), nullptr);
  }
  // The writer does not close the FILE, whether the open succeeded or not; that stays with the
  // caller. The check is needed because fclose must not be given a null pointer.
  if (f != nullptr) fclose(f);
}

// The values sit on both sides of the limits: block sizes 0 and 10 fail while 1 and 9 pass, work
// factor 251 fails while 0 and 250 pass, and verbosity fails at -1 and 5. Each failing case breaks
// a single argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOpenParams,
    ::testing::Values(WriteOpenCase{"null_file", true, 9, 0, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"block_0", false, 0, 0, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"block_10", false, 10, 0, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"block_neg", false, -1, 0, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"work_251", false, 9, 0, 251, KP_PARAM_ERROR},
                      WriteOpenCase{"work_neg", false, 9, 0, -1, KP_PARAM_ERROR},
                      WriteOpenCase{"verbosity_neg", false, 9, -1, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"verbosity_5", false, 9, 5, 30, KP_PARAM_ERROR},
                      WriteOpenCase{"block_1", false, 1, 0, 30, KP_OK},
                      WriteOpenCase{"block_9_work_250", false, 9, 0, 250, KP_OK},
                      WriteOpenCase{"work_0", false, 5, 0, 0, KP_OK},
                      WriteOpenCase{"work_1", false, 5, 0, 1, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Writer, OpenOnFileInErrorIsIoError) {
  std::string path = tempPath("err");
  writeFile(path, "x");
  FILE *f = openOrFail(path, "rb");
  // The flag says how the FILE was opened: true for reading, as here, false for writing.
  setErrorIndicator(f, true);
  int err = kUnset;
  // All the other arguments are valid, so KP_IO_ERROR can only come from the error indicator
  // already set on the FILE. No handle is made.
  EXPECT_EQ(KP2_kpWriteOpen(&err, f, 9, 0, 30), nullptr);
  EXPECT_EQ(err, KP_IO_ERROR);
  fclose(f);
}

// Compresses data through a writer in pieces of the given size.
std::string writeThroughHandle(const std::string &data, size_t piece, int blockSize100k,
                               int workFactor, unsigned *inCount = nullptr,
                               unsigned *outCount = nullptr) {
  std::string path = tempPath("w");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, blockSize100k, 0, workFactor);
  EXPECT_EQ(err, KP_OK);
  for (size_t pos = 0; pos < data.size(); pos += piece) {
    // The last piece may be shorter: 320000 bytes in pieces of 5001 leave 4937 for the final call.
    // Without the min the write would run past the end of data.
    size_t n = std::min(piece, data.size() - pos);
    KP2_kpWrite(&err, b, const_cast<char *>(data.data() + pos), int(n));
    EXPECT_EQ(err, KP_OK);
  }
  unsigned in = kUnset, out = kUnset;
  // The counts are complete only here, since the close still writes the end of the stream.
  KP2_kpWriteClose(&err, b, 0, &in, &out);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
  // Callers that only want the bytes leave both pointers null.
  if (inCount) *inCount = in;
  if (outCount) *outCount = out;
  return readFile(path);
}

TEST(Writer, RoundTripsInPiecesOfEverySize) {
  // The mix has parts that compress well and parts that do not. Its 320000 bytes exceed one block
  // of size 2, so block boundaries are crossed too.
  std::string data = textData(300000, 1) + randomData(20000, 2);
  // The first size exceeds the whole input, so everything goes in one call. 4999, 5000 and 5001
  // lie around the 5000-byte pieces in which output leaves the writer, and 777 divides none of
  // these lengths.
  for (size_t piece : {size_t(1) << 20, size_t(4999), size_t(5000), size_t(5001), size_t(777)}) {
    unsigned in = 0, out = 0;
    std::string z = writeThroughHandle(data, piece, 2, 30, &in, &out);
    EXPECT_EQ(in, data.size()) << piece;
    // The reported output count must equal the bytes found in the file, header and trailer
    // included.
    EXPECT_EQ(out, z.size()) << piece;
    EXPECT_EQ(decompressOneShot(z, data.size()), data) << piece;
    // The writer produces the same stream as the one-shot function.
    EXPECT_EQ(z, compressOneShot(data, 2)) << piece;
  }
}

TEST(Writer, WorkFactorZeroActsAsThirty) {
  std::string data = std::string(200000, 'a') + textData(50000, 3) + std::string(100000, 'b');
  // The streams are compared byte for byte, with all other settings equal, so a work factor of 0
  // must lead to the same output as an explicit 30.
  EXPECT_EQ(writeThroughHandle(data, 5000, 1, 0), writeThroughHandle(data, 5000, 1, 30));
}

TEST(Writer, EmptyStreamFromOpenThenClose) {
  std::string path = tempPath("empty");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
  ASSERT_NE(b, nullptr);
  // All four start from the marker, so the zeros expected in both high halves must have been
  // written by the close.
  unsigned inLo = kUnset, inHi = kUnset, outLo = kUnset, outHi = kUnset;
  KP2_kpWriteClose64(&err, b, 0, &inLo, &inHi, &outLo, &outHi);
  EXPECT_EQ(err, KP_OK);
  EXPECT_EQ(inLo, 0u);
  EXPECT_EQ(inHi, 0u);
  EXPECT_EQ(outLo, 14u);
  EXPECT_EQ(outHi, 0u);
  fclose(f);
  std::string z = readFile(path);
  ASSERT_EQ(z.size(), 14u);
  // The header carries the block size digit even when no data follows it.
  EXPECT_EQ(z.substr(0, 4), "KPh9");
  EXPECT_EQ(decompressOneShot(z, 10), "");
}

// KP2_kpWrite with bad arguments. The handle's lastErr is checked as well as
// the out-parameter; a null out-parameter is accepted.
struct WriteArgCase {
  const char *what;
  // The two flags replace the handle or the buffer with null, independently of each other.
  bool nullHandle, nullBuf;
  int len;
  int expected;
};

void PrintTo(const WriteArgCase &c, std::ostream *os) {
  *os << c.what;
}

class WriteArgs : public ::testing::TestWithParam<WriteArgCase> {};

TEST_P(WriteArgs, Report) {
  const WriteArgCase &c = GetParam();
  std::string path = tempPath("args");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
  ASSERT_NE(b, nullptr);
  // 15 characters and a terminator, so the length of 5 used in some cases stays inside the array.
  char data[16] = "0123456789abcde";
  KPFILE *target = c.nullHandle ? nullptr : b;
  void *buf = c.nullBuf ? nullptr : data;
  KP2_kpWrite(&err, target, buf, c.len);
  EXPECT_EQ(err, c.expected);
  // Without a handle there is nowhere to record the code, so only the out-parameter can be
  // checked.
  if (!c.nullHandle) {
    EXPECT_EQ(b->lastErr, c.expected);
  }
  // The same call again with no out-parameter: the result must then still be found in lastErr.
  KP2_kpWrite(nullptr, target, buf, c.len);
  if (!c.nullHandle) {
    EXPECT_EQ(b->lastErr, c.expected);
  }
  fflush(f);
  // Position 0 also shows that the open and a zero-length write put no header in the file.
  EXPECT_EQ(ftell(f), 0L) << "nothing may reach the FILE";
  // The abandoning close reports KP_OK even though lastErr may hold an argument error. Only the
  // state of this call counts, not that of the failed write before it.
  KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

// A null buffer is refused even for length 0, so the arguments are checked before an empty write
// is accepted. Only a real buffer with length 0 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteArgs,
    ::testing::Values(WriteArgCase{"null_handle", true, false, 5, KP_PARAM_ERROR},
                      WriteArgCase{"null_buffer", false, true, 5, KP_PARAM_ERROR},
                      WriteArgCase{"null_buffer_len_0", false, true, 0, KP_PARAM_ERROR},
                      WriteArgCase{"negative_len", false, false, -1, KP_PARAM_ERROR},
                      WriteArgCase{"len_0", false, false, 0, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Writer, CloseOfNullHandleIsOk) {
  int err = kUnset;
  unsigned in = kUnset, out = kUnset;
  // A null handle counts as already closed: the result is KP_OK, and there are no totals to
  // report, so the count pointers are not written.
  KP2_kpWriteClose(&err, nullptr, 0, &in, &out);
  EXPECT_EQ(err, KP_OK);
  EXPECT_EQ(in, unsigned(kUnset)) << "counts are untouched";
  err = kUnset;
  KP2_kpWriteClose64(&err, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(err, KP_OK);
  // All pointers are null at once, so the call has nothing to report to and must just return.
  KP2_kpWriteClose(nullptr, nullptr, 0, nullptr, nullptr);
}

// A reader handle given to each writer function: KP_SEQUENCE_ERROR, and the
// handle stays a working reader.
TEST(Writer, ReaderHandleIsSequenceError) {
  std::string data = textData(12345, 4);
  std::string path = tempPath("reader");
  writeFile(path, compressOneShot(data));
  struct Call {
    const char *what;
    // A plain function pointer is enough, since the lambdas below capture nothing and convert to
    // it.
    void (*call)(int *, KPFILE *);
  };
  const Call calls[] = {
      {"write",
       [](int *e, KPFILE *b) {
         char c = 'x';
         KP2_kpWrite(e, b, &c, 1);
       }},
      {"write_len_0",
       [](int *e, KPFILE *b) {
         // An empty write is refused as well, so the direction of the handle is checked even when
         // there is nothing to write.
         char c = 'x';
         KP2_kpWrite(e, b, &c, 0);
       }},
      {"close", [](int *e, KPFILE *b) { KP2_kpWriteClose(e, b, 0, nullptr, nullptr); }},
      {"close_abandon", [](int *e, KPFILE *b) { KP2_kpWriteClose(e, b, 1, nullptr, nullptr); }},
      {"close64",
       [](int *e, KPFILE *b) {
         // The value 9 plays the part of the marker here: a refused close must leave all the
         // counts alone, though only the first is checked.
         unsigned x[4] = {9, 9, 9, 9};
         KP2_kpWriteClose64(e, b, 0, &x[0], &x[1], &x[2], &x[3]);
         EXPECT_EQ(x[0], 9u) << "counts untouched";
       }},
  };
  for (const Call &c : calls) {
    // Each call gets a newly opened FILE and reader, so one refused call cannot influence the
    // next.
    FILE *f = openOrFail(path, "rb");
    int err = kUnset;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
    ASSERT_NE(b, nullptr);
    c.call(&err, b);
    EXPECT_EQ(err, KP_SEQUENCE_ERROR) << c.what;
    EXPECT_EQ(b->lastErr, KP_SEQUENCE_ERROR) << c.what;
    // Still at the start: neither the read open nor the refused call has consumed any input, which
    // the full read below depends on.
    EXPECT_EQ(ftell(f), 0L) << c.what;
    // The 10 spare bytes let a single read take all the data and also reach the end, so it returns
    // KP_STREAM_END.
    std::string got(data.size() + 10, '\0');
    int n = KP2_kpRead(&err, b, got.data(), int(got.size()));
    EXPECT_EQ(err, KP_STREAM_END) << c.what;
    // A negative count would turn into a huge size in the conversion, so it is cut off at 0.
    got.resize(size_t(std::max(n, 0)));
    EXPECT_EQ(got, data) << c.what;
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK);
    fclose(f);
  }
}

TEST(Writer, CountsOfCloseAndClose64) {
  std::string data = textData(1234567, 5);
  for (bool use64 : {false, true}) {
    std::string path = tempPath("counts");
    FILE *f = openOrFail(path, "wb");
    int err = kUnset;
    KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
    ASSERT_NE(b, nullptr);
    KP2_kpWrite(&err, b, data.data(), int(data.size()));
    ASSERT_EQ(err, KP_OK);
    unsigned inLo = kUnset, inHi = kUnset, outLo = kUnset, outHi = kUnset;
    // The 32-bit close has only two count parameters, for the low halves. The two high variables
    // are not passed to it and must keep their marker.
    if (use64)
      KP2_kpWriteClose64(&err, b, 0, &inLo, &inHi, &outLo, &outHi);
    else
      KP2_kpWriteClose(&err, b, 0, &inLo, &outLo);
    EXPECT_EQ(err, KP_OK);
    fclose(f);
    std::string z = readFile(path);
    EXPECT_EQ(inLo, data.size());
    EXPECT_EQ(outLo, z.size());
    if (use64) {
      EXPECT_EQ(inHi, 0u);
      EXPECT_EQ(outHi, 0u);
    } else {
      EXPECT_EQ(inHi, unsigned(kUnset));
      EXPECT_EQ(outHi, unsigned(kUnset));
    }
    EXPECT_EQ(decompressOneShot(z, data.size()), data);
  }
}

// Counts beyond 2^32 without moving 4 GiB: the stream's totals are started just
// below the wrap of the low half. KP2_kpWriteClose64 returns both halves,
// KP2_kpWriteClose the low halves only. Individual null out-parameters are
// skipped.
TEST(Writer, SixtyFourBitCountsAndLowHalves) {
  std::string data = textData(100000, 6);
  struct Case {
    const char *what;
    bool use64;
    // Which of the out-parameters is passed as null; the remaining ones must still be filled in.
    bool nullInHi, nullOutLo;
  };
  for (const Case &c : {Case{"close64", true, false, false}, Case{"close", false, false, false},
                        Case{"close64_some_null", true, true, true}}) {
    std::string path = tempPath("wrap");
    FILE *f = openOrFail(path, "wb");
    int err = kUnset;
    KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
    ASSERT_NE(b, nullptr);
    // The totals have to be set after the open and before the first write. The input starts at 2 *
    // 2^32 + 4294966296, so 1000 bytes bring the low half to 0 and carry into the high half; after
    // all 100000 bytes the low half is 99000 and the high half 3.
    b->strm.total_in_lo32 = 0xFFFFFFFFu - 999;  // wraps after 1000 bytes
    b->strm.total_in_hi32 = 2;
    b->strm.total_out_lo32 = 0xFFFFFFF0u;  // wraps after 16 bytes
    b->strm.total_out_hi32 = 7;
    KP2_kpWrite(&err, b, data.data(), int(data.size()));
    ASSERT_EQ(err, KP_OK);
    unsigned inLo = kUnset, inHi = kUnset, outLo = kUnset, outHi = kUnset;
    if (c.use64)
      KP2_kpWriteClose64(&err, b, 0, &inLo, c.nullInHi ? nullptr : &inHi,
                         c.nullOutLo ? nullptr : &outLo, &outHi);
    else
      KP2_kpWriteClose(&err, b, 0, &inLo, &outLo);
    EXPECT_EQ(err, KP_OK) << c.what;
    fclose(f);
    std::string z = readFile(path);
    // At least 16 bytes of output are needed for the low half to wrap, otherwise the expected high
    // half of 8 would be wrong.
    ASSERT_GT(z.size(), 16u);
    // The leading 64-bit term makes the whole sum 64-bit; in 32 bits the carry checked two lines
    // below would be lost.
    uint64_t in64 = (uint64_t(2) << 32) + 0xFFFFFFFFu - 999 + data.size();
    uint64_t out64 = (uint64_t(7) << 32) + 0xFFFFFFF0u + z.size();
    // Checks the test's own numbers: both totals must really have crossed the boundary, or the
    // comparisons below would show nothing about the carry.
    EXPECT_EQ(in64 >> 32, 3u);
    EXPECT_EQ(out64 >> 32, 8u);
    EXPECT_EQ(inLo, unsigned(in64)) << c.what;
    if (!c.nullOutLo) {
      EXPECT_EQ(outLo, unsigned(out64)) << c.what;
    }
    if (c.use64) {
      if (!c.nullInHi) {
        EXPECT_EQ(inHi, unsigned(in64 >> 32)) << c.what;
      }
      EXPECT_EQ(outHi, unsigned(out64 >> 32)) << c.what;
    } else {
      EXPECT_EQ(inHi, unsigned(kUnset)) << c.what;
      EXPECT_EQ(outHi, unsigned(kUnset)) << c.what;
    }
    // A variable whose pointer was not passed must keep its marker, which also shows that the
    // values were not stored in the wrong slot.
    if (c.nullInHi) {
      EXPECT_EQ(inHi, unsigned(kUnset));
    }
    if (c.nullOutLo) {
      EXPECT_EQ(outLo, unsigned(kUnset));
    }
    // The totals are only bookkeeping: starting them elsewhere must not change the stream itself.
    EXPECT_EQ(decompressOneShot(z, data.size()), data);
  }
}

// The real thing, for machines with time to spare: KP2_SLOW_TESTS=1.
TEST(Writer, RealCountBeyondFourGiB) {
  if (getenv("KP2_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set KP2_SLOW_TESTS=1 to run";
  // Output is thrown away, so the test needs no disk space for it.
  FILE *f = openOrFail("/dev/null", "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
  ASSERT_NE(b, nullptr);
  std::string piece(1 << 20, '\0');
  // The input is 4096 pieces of 1 MiB, which make exactly 2^32, and a last one of 12345 bytes. The
  // expected halves are therefore 1 and 12345.
  const uint64_t total = (uint64_t(1) << 32) + 12345;
  for (uint64_t done = 0; done < total;) {
    int n = int(std::min<uint64_t>(piece.size(), total - done));
    KP2_kpWrite(&err, b, piece.data(), n);
    ASSERT_EQ(err, KP_OK);
    done += uint64_t(n);
  }
  unsigned inLo, inHi, outLo, outHi, lo32 = kUnset, out32 = kUnset;
  KP2_kpWriteClose64(&err, b, 0, &inLo, &inHi, &outLo, &outHi);
  EXPECT_EQ(err, KP_OK);
  EXPECT_EQ(inHi, 1u);
  EXPECT_EQ(inLo, 12345u);
  // Zero bytes compress so well that the output stays far below 2^32.
  EXPECT_EQ(outHi, 0u);
  EXPECT_GT(outLo, 0u);
  (void)lo32;
  (void)out32;
  fclose(f);
}

TEST(Writer, FailedWriteThenCloseLeavesUnfinishedStream) {
  std::string data = textData(50000, 7);
  std::string path = tempPath("unfinished");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 1, 0, 30);
  ASSERT_NE(b, nullptr);
  KP2_kpWrite(&err, b, data.data(), int(data.size()));
  ASSERT_EQ(err, KP_OK);
  KP2_kpWrite(&err, b, nullptr, 10);  // fails: lastErr is now KP_PARAM_ERROR
  ASSERT_EQ(err, KP_PARAM_ERROR);
  unsigned in = kUnset, out = kUnset;
  // Although abandon is 0, the close skips the finish because the last call on the handle failed.
  // It still returns KP_OK, so the caller learns of the incomplete stream only from the failed
  // write.
  KP2_kpWriteClose(&err, b, 0, &in, &out);
  EXPECT_EQ(err, KP_OK);
  // The refused 10 bytes are not counted; the total covers the first write alone.
  EXPECT_EQ(in, data.size());
  fclose(f);
  std::string z = readFile(path);
  EXPECT_EQ(out, z.size());
  std::string room(data.size() + 10, '\0');
  unsigned len = unsigned(room.size());
  // The decoder gets exactly the bytes that reached the file and runs out of input before the end
  // of the stream.
  EXPECT_EQ(KP2_kpBuffToBuffDecompress(room.data(), &len, z.data(), unsigned(z.size()), 0, 0),
            KP_UNEXPECTED_EOF)
      << "the stream was not finished";
}

TEST(Writer, AbandonSkipsFinishAndReportsTotalsSoFar) {
  std::string data = textData(250000, 8);
  std::string path = tempPath("abandon");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 1, 0, 30);
  ASSERT_NE(b, nullptr);
  KP2_kpWrite(&err, b, data.data(), int(data.size()));
  ASSERT_EQ(err, KP_OK);
  unsigned inLo, inHi, outLo, outHi;
  // The 1 abandons the stream: what has not yet gone out is dropped, while the totals are still
  // returned.
  KP2_kpWriteClose64(&err, b, 1, &inLo, &inHi, &outLo, &outHi);
  EXPECT_EQ(err, KP_OK);
  EXPECT_EQ(inLo, data.size());
  EXPECT_EQ(inHi, 0u);
  fclose(f);
  std::string z = readFile(path);
  EXPECT_EQ(outLo, z.size()) << "only full 5000-byte pieces have been written";
  // A finished stream of the same data is longer, which shows that the remaining output and the
  // trailer were left out.
  EXPECT_LT(z.size(), compressOneShot(data, 1).size());
}

// A FILE whose error indicator gets set after the open.
TEST(Writer, FileInErrorIsIoErrorAndCloseRefuses) {
  std::string path = tempPath("ioerr");
  writeFile(path, "");
  FILE *f = openOrFail(path, "rb");  // open for reading only: writing fails
  int err = kUnset;
  // The open succeeds on a FILE that cannot be written, because its error indicator is still
  // clear. The mismatch only shows once something is written.
  KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
  ASSERT_NE(b, nullptr);
  std::string data = randomData(30000, 9);
  // Output reaches the FILE only as blocks complete; make it fail now.
  setErrorIndicator(f, true);
  KP2_kpWrite(&err, b, data.data(), int(data.size()));
  EXPECT_EQ(err, KP_IO_ERROR);
  EXPECT_EQ(b->lastErr, KP_IO_ERROR);
  // Both closes refuse, abandon or not, and keep the handle.
  for (int abandon : {0, 1}) {
    unsigned in = kUnset;
    // The refusal comes before the counts are touched, so in keeps its marker, and the handle can
    // be passed to the next close.
    KP2_kpWriteClose(&err, b, abandon, &in, nullptr);
    EXPECT_EQ(err, KP_IO_ERROR) << abandon;
    EXPECT_EQ(in, unsigned(kUnset)) << abandon;
  }
  // Once the caller clears the indicator the handle can be released.
  clearerr(f);
  // Abandoning is needed here, since finishing the stream would try to write to a FILE that is
  // open only for reading.
  KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

TEST(Writer, ShortWriteOnStreamOpenForReadingIsIoError) {
  std::string path = tempPath("short");
  writeFile(path, "");
  FILE *f = openOrFail(path, "rb");
  // setvbuf has to be called before any other operation on the stream, hence its place ahead of
  // the writer's open.
  setvbuf(f, nullptr, _IONBF, 0);  // every fwrite goes to the descriptor at once
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 1, 0, 30);
  ASSERT_NE(b, nullptr);
  std::string data = randomData(300000, 10);  // several blocks of output
  // Unlike the test above, the indicator is clear when the write starts, so the error must be
  // noticed from the output operation itself.
  KP2_kpWrite(&err, b, data.data(), int(data.size()));
  EXPECT_EQ(err, KP_IO_ERROR);
  // The failed fwrite has set the indicator, and the close would refuse the handle until it is
  // cleared.
  clearerr(f);
  KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

// Writing to a full device: every failure is reported, none is lost.
TEST(Writer, FullDeviceReportsIoError) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char *what;
    size_t size;
    bool unbuffered;
    // Whether the failure must already show in KP2_kpWrite. It also decides whether the first
    // close returns at once or gets as far as zeroing the counts.
    bool failsInWrite;
  };
  // 1000 bytes do not fill a block, so they produce no output before the close, buffered or not.
  // Two million random bytes give far more output than stdio buffers, so even the buffered case
  // fails during the write.
  for (const Case &c :
       {Case{"empty_stream", 0, false, false}, Case{"small_buffered", 1000, false, false},
        Case{"small_unbuffered", 1000, true, false}, Case{"large_buffered", 2000000, false, true},
        Case{"large_unbuffered", 2000000, true, true}}) {
    FILE *f = openOrFail("/dev/full", "wb");
    if (c.unbuffered) setvbuf(f, nullptr, _IONBF, 0);
    int err = kUnset;
    KPFILE *b = KP2_kpWriteOpen(&err, f, 1, 0, 30);
    ASSERT_NE(b, nullptr);
    std::string data = randomData(c.size, 11);
    // Kept apart from err, so that the result of the write is not overwritten by the close.
    int writeErr = KP_OK;
    if (c.size > 0) {
      KP2_kpWrite(&writeErr, b, data.data(), int(data.size()));
      if (c.failsInWrite) {
        EXPECT_EQ(writeErr, KP_IO_ERROR) << c.what;
      }
    }
    unsigned in = kUnset, out = kUnset;
    KP2_kpWriteClose(&err, b, 0, &in, &out);
    // Whatever did not fail in the write fails in the close's finish or flush.
    EXPECT_EQ(err, KP_IO_ERROR) << c.what;
    // Counts are zeroed (step 4) before the finish and flush that fail; a close
    // refused at once because the FILE is already in error leaves them alone.
    EXPECT_EQ(in, c.failsInWrite ? unsigned(kUnset) : 0u) << c.what;
    EXPECT_EQ(out, c.failsInWrite ? unsigned(kUnset) : 0u) << c.what;
    // The field can be read because a failed close does not release the handle. It must be closed
    // again, as below, or it would leak.
    EXPECT_EQ(b->lastErr, KP_IO_ERROR) << c.what;
    clearerr(f);
    // With the indicator cleared and the stream abandoned nothing more is written, so the close
    // succeeds even on the full device.
    KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
    EXPECT_EQ(err, KP_OK) << c.what;
    fclose(f);
  }
}

// Output reaches the FILE in pieces of at most 5000 bytes, one fwrite per
// compressor call: an unbuffered stream that records every write it gets.
struct Recorder {
  // The size of each write in order; data holds the same bytes joined together, which is the
  // complete stream at the end.
  std::vector<size_t> writes;
  std::string data;
};

ssize_t recordWrite(void *cookie, const char *buf, size_t size) {
  auto *r = static_cast<Recorder *>(cookie);
  r->writes.push_back(size);
  r->data.append(buf, size);
  // Reporting the full size tells stdio that everything was taken; a smaller value would count as
  // a short write and set the error indicator.
  return ssize_t(size);
}

TEST(Writer, OutputGoesOutInPiecesOfAtMost5000Bytes) {
  Recorder rec;
  // The members are read, write, seek and close in that order; only writing is provided.
  // fopencookie is a GNU extension, so this test is tied to such a C library.
  cookie_io_functions_t io = {nullptr, recordWrite, nullptr, nullptr};
  FILE *f = fopencookie(&rec, "w", io);
  ASSERT_NE(f, nullptr);
  // Without this, stdio would gather the output and recordWrite would see the sizes of its buffer
  // instead of those of the writer's fwrite calls.
  setvbuf(f, nullptr, _IONBF, 0);
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 1, 0, 30);
  ASSERT_NE(b, nullptr);
  std::string data = randomData(250000, 12);  // incompressible: about 250 kB of output
  KP2_kpWrite(&err, b, data.data(), int(data.size()));
  ASSERT_EQ(err, KP_OK);
  // Taken before the close, which adds further writes for the last block and the trailer.
  size_t duringWrite = rec.writes.size();
  EXPECT_GT(duringWrite, 0u) << "completed blocks are written before the call returns";
  unsigned in, out;
  KP2_kpWriteClose(&err, b, 0, &in, &out);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
  // 250000 bytes that do not shrink need at least 50 pieces of 5000, and the header and trailer
  // push the count above that.
  ASSERT_GT(rec.writes.size(), 50u);
  size_t full = 0;
  for (size_t n : rec.writes) {
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 5000u);
    if (n == 5000) full++;
  }
  // With blocks of about 100000 bytes the input makes three blocks, and each may end in a short
  // piece, so a tolerance of 4 leaves one to spare.
  EXPECT_GE(full, rec.writes.size() - 4) << "all but the last piece of each block are full";
  // The reported total must match the bytes recorded, so no write was missed or counted twice.
  EXPECT_EQ(out, rec.data.size());
  EXPECT_EQ(decompressOneShot(rec.data, data.size()), data);
}

}  // namespace
