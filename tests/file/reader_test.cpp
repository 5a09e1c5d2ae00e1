// Compressed file reader.
#include <cstring>

#include "file_test_util.h"

using namespace kp2test;

namespace {

// Stored in err and in counts before a call, so that a call which fails to set its result is
// noticed, and so that a count meant to stay untouched can be checked.
constexpr int kUnset = 12345;

// Reads everything a reader gives until it reports something other than
// KP_OK, in pieces of the given size. *last receives that report.
std::string readAll(KPFILE *b, size_t piece, int *last) {
  std::string out;
  std::string buf(piece, '\0');
  int err = KP_OK;
  // Goes on while full pieces arrive. The final bytes come together with KP_STREAM_END and are
  // appended too: 400000 bytes in pieces of 4096 are 97 full reads and then 2688 bytes with the
  // end. After an error the caller still gets the full pieces read before it.
  do {
    int n = KP2_kpRead(&err, b, buf.data(), int(buf.size()));
    if (err == KP_OK || err == KP_STREAM_END) {
      EXPECT_GE(n, 0);
      EXPECT_LE(n, int(piece));
      if (err == KP_OK) {
        EXPECT_EQ(n, int(piece)) << "a KP_OK read fills the buffer";
      }
      out.append(buf.data(), size_t(n));
    } else {
      EXPECT_EQ(n, 0) << "every error return counts 0";
    }
    // The handle keeps a copy of the code that the call reported, and later calls on it depend on
    // that copy.
    EXPECT_EQ(b->lastErr, err);
  } while (err == KP_OK);
  *last = err;
  return out;
}

// One row for the open call. nUnused is the length of the initial run, and nullUnused passes a
// null pointer for it, which is accepted only with a count of 0.
struct ReadOpenCase {
  const char *what;
  bool nullFile;
  int verbosity, small;
  bool nullUnused;
  int nUnused;
  int expected;
};

void PrintTo(const ReadOpenCase &c, std::ostream *os) {
  *os << c.what;
}

class ReadOpenParams : public ::testing::TestWithParam<ReadOpenCase> {};

TEST_P(ReadOpenParams, ReportsAndReturns) {
  const ReadOpenCase &c = GetParam();
  std::string data = textData(9000, 1);
  std::string z = compressOneShot(data);
  // These bounds keep two rows meaningful: with a run of 100 the FILE must still hold part of the
  // stream, and with a run of 5000 the whole stream must fit in the run, followed by padding.
  ASSERT_GT(z.size(), 100u);
  ASSERT_LT(z.size(), 5000u);
  // The initial run is the start of the stream (padded when it is longer than
  // the stream); the FILE holds the rest.
  std::string initial = z + std::string(6000 - z.size(), 'x');
  // A negative count becomes 0 here, since converting it to size_t would give a huge offset. The
  // open call below still receives the negative value.
  size_t nInit = c.nUnused > 0 ? size_t(c.nUnused) : 0;
  std::string path = tempPath("ro");
  // The std::min keeps substr from throwing when the run is longer than the stream; the file is
  // then empty.
  writeFile(path, z.substr(std::min(nInit, z.size())));
  FILE *f = c.nullFile ? nullptr : openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, c.verbosity, c.small, c.nullUnused ? nullptr : initial.data(),
                             c.nUnused);
  EXPECT_EQ(err, c.expected);
  if (c.expected == KP_OK) {
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->writing);
    EXPECT_TRUE(b->initialisedOk);
    EXPECT_EQ(b->lastErr, KP_OK);
    // The initial run is already counted in the handle's window right after the open, before any
    // read.
    EXPECT_EQ(b->bufN, c.nUnused);
    EXPECT_EQ(ftell(f), 0L) << "the open reads nothing";
    int last;
    // With the run of 5000 the reader has to stop at the end of the stream and leave the padding
    // out of the data.
    EXPECT_EQ(readAll(b, 4096, &last), data);
    EXPECT_EQ(last, KP_STREAM_END);
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK);
  } else {
    EXPECT_EQ(b, nullptr);
    // The same refused open with a null error pointer: it must return null again without trying to
    // store the code.
    EXPECT_EQ(KP2_kpReadOpen(nullptr, f, c.verbosity, c.small,
                             c.nullUnused ? nullptr : initial.data(), c.nUnused),
              nullptr);
  }
  // Closing the reader does not close the FILE, so that stays with the test, after a refused open
  // as well.
  if (f != nullptr) fclose(f);
}

// 5000 is the longest initial run accepted and 5001 the first refused. null_unused_count_neg and
// unused_count_neg show that a negative count is refused with or without a pointer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOpenParams,
    ::testing::Values(ReadOpenCase{"null_file", true, 0, 0, true, 0, KP_PARAM_ERROR},
                      ReadOpenCase{"small_2", false, 0, 2, true, 0, KP_PARAM_ERROR},
                      ReadOpenCase{"small_neg", false, 0, -1, true, 0, KP_PARAM_ERROR},
                      ReadOpenCase{"verbosity_neg", false, -1, 0, true, 0, KP_PARAM_ERROR},
                      ReadOpenCase{"verbosity_5", false, 5, 0, true, 0, KP_PARAM_ERROR},
                      ReadOpenCase{"null_unused_count_1", false, 0, 0, true, 1, KP_PARAM_ERROR},
                      ReadOpenCase{"null_unused_count_neg", false, 0, 0, true, -1, KP_PARAM_ERROR},
                      ReadOpenCase{"unused_count_neg", false, 0, 0, false, -1, KP_PARAM_ERROR},
                      ReadOpenCase{"unused_count_5001", false, 0, 0, false, 5001, KP_PARAM_ERROR},
                      ReadOpenCase{"null_unused_count_0", false, 0, 0, true, 0, KP_OK},
                      ReadOpenCase{"unused_count_0", false, 0, 0, false, 0, KP_OK},
                      ReadOpenCase{"unused_count_100", false, 0, 0, false, 100, KP_OK},
                      ReadOpenCase{"unused_count_5000", false, 0, 0, false, 5000, KP_OK},
                      ReadOpenCase{"small_1", false, 0, 1, true, 0, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Reader, OpenOnFileInErrorIsIoError) {
  std::string path = tempPath("err");
  FILE *f = openOrFail(path, "wb");
  // The file is open only for writing, so the helper reads from it to set the error indicator. The
  // arguments of the open are all valid, which leaves the state of the FILE as the reason for the
  // refusal.
  setErrorIndicator(f, false);
  int err = kUnset;
  EXPECT_EQ(KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(err, KP_IO_ERROR);
  fclose(f);
}

struct ReadArgCase {
  const char *what;
  bool nullHandle, nullBuf;
  int len;
  int expected;
};

void PrintTo(const ReadArgCase &c, std::ostream *os) {
  *os << c.what;
}

class ReadArgs : public ::testing::TestWithParam<ReadArgCase> {};

// Makes one doubtful call on a fresh reader, then checks that it neither read from the FILE nor
// spoiled the handle.
TEST_P(ReadArgs, Report) {
  const ReadArgCase &c = GetParam();
  std::string data = textData(7000, 2);
  std::string path = tempPath("args");
  writeFile(path, compressOneShot(data));
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  ASSERT_NE(b, nullptr);
  char buf[64];
  KPFILE *target = c.nullHandle ? nullptr : b;
  EXPECT_EQ(KP2_kpRead(&err, target, c.nullBuf ? nullptr : buf, c.len), 0);
  EXPECT_EQ(err, c.expected);
  // Without a handle there is no lastErr to look at, and the code reaches the caller through err
  // alone.
  if (!c.nullHandle) {
    EXPECT_EQ(b->lastErr, c.expected);
  }
  // Repeats the call with a null error pointer, so the handle has two such calls behind it before
  // the full read below.
  EXPECT_EQ(KP2_kpRead(nullptr, target, c.nullBuf ? nullptr : buf, c.len), 0);
  EXPECT_EQ(ftell(f), 0L) << "nothing read from the FILE";
  // The handle still reads the whole stream.
  int last;
  // A parameter error does not stick: the next valid call starts the stream from its first byte
  // and overwrites lastErr.
  EXPECT_EQ(readAll(b, 1000, &last), data);
  EXPECT_EQ(last, KP_STREAM_END);
  KP2_kpReadClose(&err, b);
  fclose(f);
}

// null_buffer_len_0 shows that the pointer is checked even when no byte is wanted, whereas a
// length of 0 with a real buffer is fine.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadArgs,
    ::testing::Values(ReadArgCase{"null_handle", true, false, 10, KP_PARAM_ERROR},
                      ReadArgCase{"null_buffer", false, true, 10, KP_PARAM_ERROR},
                      ReadArgCase{"null_buffer_len_0", false, true, 0, KP_PARAM_ERROR},
                      ReadArgCase{"negative_len", false, false, -1, KP_PARAM_ERROR},
                      ReadArgCase{"len_0", false, false, 0, KP_OK}),
    [](const auto &info) { return std::string(info.param.what); });

// A writer handle given to each reader function.
TEST(Reader, WriterHandleIsSequenceError) {
  std::string path = tempPath("writer");
  FILE *f = openOrFail(path, "wb");
  int err = kUnset;
  KPFILE *b = KP2_kpWriteOpen(&err, f, 9, 0, 30);
  ASSERT_NE(b, nullptr);
  char buf[16];
  EXPECT_EQ(KP2_kpRead(&err, b, buf, sizeof buf), 0);
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  EXPECT_EQ(b->lastErr, KP_SEQUENCE_ERROR);
  void *unused = nullptr;
  int nUnused = kUnset;
  KP2_kpReadGetUnused(&err, b, &unused, &nUnused);
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  // A refused call leaves the count alone, so callers must look at err before they use it.
  EXPECT_EQ(nUnused, kUnset);
  KP2_kpReadClose(&err, b);  // frees nothing
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  // Reading a field after the refused close relies on the handle still being allocated.
  EXPECT_TRUE(b->writing);
  // The handle is still an open writer and needs its own close before the FILE goes. The sequence
  // errors recorded in it by the reader calls do not prevent a KP_OK here.
  KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

TEST(Reader, CloseOfNullHandleIsOk) {
  int err = kUnset;
  KP2_kpReadClose(&err, nullptr);
  EXPECT_EQ(err, KP_OK);
  KP2_kpReadClose(nullptr, nullptr);
}

// Fixes the order of the checks: the handle first, then whether the last report was KP_STREAM_END,
// and the two output pointers after that.
TEST(Reader, GetUnusedArgumentErrors) {
  int err = kUnset;
  void *unused = nullptr;
  int n = kUnset;
  KP2_kpReadGetUnused(&err, nullptr, &unused, &n);
  EXPECT_EQ(err, KP_PARAM_ERROR);

  std::string data = textData(3000, 3);
  std::string path = tempPath("gu");
  writeFile(path, compressOneShot(data));
  FILE *f = openOrFail(path, "rb");
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  ASSERT_NE(b, nullptr);
  // Before the end of the stream: sequence error, whatever the pointers.
  KP2_kpReadGetUnused(&err, b, &unused, &n);
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  KP2_kpReadGetUnused(&err, b, nullptr, nullptr);
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  int last;
  // The piece is larger than the 3000 bytes of data, so a single read delivers everything with
  // KP_STREAM_END.
  EXPECT_EQ(readAll(b, 100000, &last), data);
  ASSERT_EQ(last, KP_STREAM_END);
  // At the end, null pointers are a parameter error (which moves lastErr on).
  KP2_kpReadGetUnused(&err, b, nullptr, &n);
  EXPECT_EQ(err, KP_PARAM_ERROR);
  EXPECT_EQ(b->lastErr, KP_PARAM_ERROR);
  // Valid pointers no longer help, because lastErr now holds KP_PARAM_ERROR instead of
  // KP_STREAM_END. One wrong call loses the access to the unused bytes.
  KP2_kpReadGetUnused(&err, b, &unused, &n);
  EXPECT_EQ(err, KP_SEQUENCE_ERROR);
  KP2_kpReadClose(&err, b);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

// Exactly one stream in the FILE, read in pieces of several sizes.
TEST(Reader, ExactlyOneStream) {
  std::string data = textData(400000, 4);
  std::string z = compressOneShot(data, 1);
  std::string path = tempPath("one");
  writeFile(path, z);
  // The sizes cover different endings. 7 leaves a last piece of 6 bytes, 5000 and 100000 divide
  // the 400000 bytes evenly, data.size() fits exactly, and one byte more makes the first read a
  // short one.
  for (size_t piece :
       {size_t(7), size_t(4096), size_t(5000), size_t(100000), data.size(), data.size() + 1}) {
    FILE *f = openOrFail(path, "rb");
    int err = kUnset;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
    ASSERT_NE(b, nullptr);
    int last;
    std::string got = readAll(b, piece, &last);
    EXPECT_EQ(last, KP_STREAM_END) << piece;
    EXPECT_EQ(got, data) << piece;
    void *unused = nullptr;
    int n = kUnset;
    KP2_kpReadGetUnused(&err, b, &unused, &n);
    EXPECT_EQ(err, KP_OK);
    EXPECT_EQ(b->lastErr, KP_OK) << "GetUnused moves lastErr back to KP_OK";
    // Nothing follows the stream, so the count is 0, yet the pointer is set; only the count tells
    // whether there are bytes.
    EXPECT_EQ(n, 0) << piece;
    EXPECT_NE(unused, nullptr);
    // A second GetUnused is out of sequence.
    KP2_kpReadGetUnused(&err, b, &unused, &n);
    EXPECT_EQ(err, KP_SEQUENCE_ERROR);
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK);
    // The reader has consumed the FILE to its end without needing a further read call.
    EXPECT_EQ(fgetc(f), EOF);
    fclose(f);
  }
}

TEST(Reader, LastBytesComeWithStreamEnd) {
  std::string data = textData(10000, 5);
  std::string path = tempPath("last");
  writeFile(path, compressOneShot(data));
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  std::string buf(6000, '\0');
  EXPECT_EQ(KP2_kpRead(&err, b, buf.data(), 6000), 6000);
  EXPECT_EQ(err, KP_OK);
  // Only 4000 bytes are left, so this read is short and reports the end in the same call. A caller
  // that drops the bytes when it sees KP_STREAM_END would lose them.
  EXPECT_EQ(KP2_kpRead(&err, b, buf.data(), 6000), 4000);
  EXPECT_EQ(err, KP_STREAM_END);
  // The second read starts again at the front of buf, so these are bytes 6000 to 9999 of the data.
  EXPECT_EQ(buf.substr(0, 4000), data.substr(6000));
  KP2_kpReadClose(&err, b);
  fclose(f);
}

TEST(Reader, LenZeroReadsNothing) {
  std::string path = tempPath("len0");
  writeFile(path, compressOneShot(textData(100, 6)));
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  char c;
  // A length of 0 succeeds before any input is fetched, which is why the FILE position below is
  // still 0.
  EXPECT_EQ(KP2_kpRead(&err, b, &c, 0), 0);
  EXPECT_EQ(err, KP_OK);
  EXPECT_EQ(ftell(f), 0L);
  KP2_kpReadClose(&err, b);
  fclose(f);
}

// Reading after the end: KP_SEQUENCE_ERROR and 0; with an empty input
// window the reader first takes up to 5000 more bytes from the FILE, and the
// unused bytes can no longer be fetched.
TEST(Reader, ReadAfterEndOfStream) {
  std::string data = textData(8000, 7);
  std::string z = compressOneShot(data);
  // The stream must fit in one refill of 5000 bytes, or the positions in the table below would not
  // hold.
  ASSERT_LT(z.size(), 5000u);
  std::string tail = randomData(12000, 8);
  struct Case {
    const char *what;
    bool streamAsInitialRun;  // else the FILE holds the stream
    bool withTail;
    long posAtEnd, posAfterRead;
  };
  const Case cases[] = {
      // The stream alone: the window is empty at the end and the FILE at EOF.
      {"alone_in_file", false, false, long(z.size()), long(z.size())},
      // Window empty at the end, more bytes in the FILE: one refill of 5000.
      {"initial_run_then_tail", true, true, 0, 5000},
      // The window still holds tail bytes at the end: nothing more is read.
      {"tail_in_window", false, true, 5000, 5000},
  };
  for (const Case &c : cases) {
    std::string path = tempPath("after");
    writeFile(path, (c.streamAsInitialRun ? "" : z) + (c.withTail ? tail : ""));
    FILE *f = openOrFail(path, "rb");
    int err = kUnset;
    // With the stream as the initial run the reader finds all it needs in its window, so the FILE
    // still stands at 0 when the stream ends.
    KPFILE *b = c.streamAsInitialRun ? KP2_kpReadOpen(&err, f, 0, 0, z.data(), int(z.size()))
                                     : KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
    ASSERT_NE(b, nullptr);
    int last;
    EXPECT_EQ(readAll(b, 50000, &last), data) << c.what;
    EXPECT_EQ(last, KP_STREAM_END) << c.what;
    EXPECT_EQ(ftell(f), c.posAtEnd) << c.what;
    char buf[100];
    // Repeated to show that the refill happens once: it leaves 5000 bytes in the window, so the
    // second and third calls find it filled and the position stays put.
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(KP2_kpRead(&err, b, buf, sizeof buf), 0) << c.what;
      EXPECT_EQ(err, KP_SEQUENCE_ERROR) << c.what;
      EXPECT_EQ(ftell(f), c.posAfterRead) << c.what;
    }
    void *unused;
    int n;
    // The failed reads replaced KP_STREAM_END in lastErr. Unused bytes have to be fetched right
    // after the end is reported, before any other call on the handle.
    KP2_kpReadGetUnused(&err, b, &unused, &n);
    EXPECT_EQ(err, KP_SEQUENCE_ERROR) << c.what;
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK);
    fclose(f);
  }
}

// Two or three streams back to back: after each KP_STREAM_END the unused
// bytes are the start of the next stream, and a new reader on the same FILE
// with them as its initial run decompresses that stream completely.
TEST(Reader, ConcatenatedStreamsWithGetUnused) {
  struct Case {
    const char *what;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"two_small", {textData(100, 10), textData(200, 11)}},
      {"two_large", {textData(300000, 12), randomData(150000, 13)}},
      {"empty_then_data", {"", textData(50000, 14)}},
      {"three", {textData(5000, 15), randomData(7000, 16), textData(90000, 17)}},
      {"data_then_empty", {textData(40000, 18), ""}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> zs;
    std::string file;
    for (const std::string &p : c.parts) {
      zs.push_back(compressOneShot(p, 1));
      file += zs.back();
    }
    std::string path = tempPath("concat");
    writeFile(path, file);
    for (int small : {0, 1}) {
      FILE *f = openOrFail(path, "rb");
      // Holds the bytes that one reader took from the FILE beyond its own stream until the next
      // reader gets them as its initial run. The first pass hands over a valid pointer with a
      // count of 0.
      char carried[KP_MAX_UNUSED];
      int nCarried = 0;
      size_t offset = 0;
      for (size_t i = 0; i < c.parts.size(); i++) {
        int err = kUnset;
        KPFILE *b = KP2_kpReadOpen(&err, f, 0, small, carried, nCarried);
        ASSERT_NE(b, nullptr) << c.what;
        int last;
        EXPECT_EQ(readAll(b, 3333, &last), c.parts[i]) << c.what << " stream " << i;
        ASSERT_EQ(last, KP_STREAM_END) << c.what << " stream " << i;
        // offset is now where the stream just read ends in the file, counted from the compressed
        // sizes alone and so independent of the reader.
        offset += zs[i].size();
        void *unused = nullptr;
        int n = kUnset;
        KP2_kpReadGetUnused(&err, b, &unused, &n);
        ASSERT_EQ(err, KP_OK);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, KP_MAX_UNUSED);
        // The unused bytes are exactly those that follow in the file.
        EXPECT_EQ(std::string(static_cast<char *>(unused), size_t(n)),
                  file.substr(offset, size_t(n)))
            << c.what << " stream " << i;
        // Nothing is lost or read twice: if a stream ends at byte 1200 and the FILE stands at
        // 5000, the reader must hand back 3800 bytes.
        EXPECT_EQ(long(offset) + n, ftell(f)) << "the FILE stands right after them";
        if (i + 1 == c.parts.size()) {
          EXPECT_EQ(n, 0);
        }
        // Copies the bytes before the close, so that the next open does not depend on memory
        // reached through the old handle.
        memcpy(carried, unused, size_t(n));
        nCarried = n;
        KP2_kpReadClose(&err, b);
        EXPECT_EQ(err, KP_OK);
      }
      // After the last stream no byte may be left over, neither in carried, as checked above, nor
      // in the FILE.
      EXPECT_EQ(fgetc(f), EOF);
      fclose(f);
    }
  }
}

// Trailing bytes that are not a stream: the next reader says so.
TEST(Reader, TrailingGarbageGivesDataErrorMagic) {
  std::string data = textData(8000, 20);
  std::string path = tempPath("garbage");
  writeFile(path, compressOneShot(data) + "this is not a stream");
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  int last;
  EXPECT_EQ(readAll(b, 9000, &last), data);
  ASSERT_EQ(last, KP_STREAM_END);
  void *unused;
  int n;
  KP2_kpReadGetUnused(&err, b, &unused, &n);
  // The length of the text appended to the stream, all of which the reader had already taken into
  // its window.
  EXPECT_EQ(n, 20);
  char carried[KP_MAX_UNUSED];
  memcpy(carried, unused, size_t(n));
  KP2_kpReadClose(&err, b);
  // The open accepts these bytes without looking at them. The bad magic shows only when the read
  // below starts to decode.
  b = KP2_kpReadOpen(&err, f, 0, 0, carried, n);
  ASSERT_NE(b, nullptr);
  char buf[100];
  EXPECT_EQ(KP2_kpRead(&err, b, buf, sizeof buf), 0);
  EXPECT_EQ(err, KP_DATA_ERROR_MAGIC);
  KP2_kpReadClose(&err, b);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

TEST(Reader, DamagedStreamGivesDataError) {
  std::string data = textData(30000, 21);
  std::string z = compressOneShot(data);
  z[z.size() / 2] ^= 0x10;
  std::string path = tempPath("damaged");
  writeFile(path, z);
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  int last;
  // The returned data is ignored, since only the final report matters here: one flipped bit in the
  // middle must not end in KP_STREAM_END.
  readAll(b, 100000, &last);
  EXPECT_EQ(last, KP_DATA_ERROR);
  KP2_kpReadClose(&err, b);
  EXPECT_EQ(err, KP_OK);
  fclose(f);
}

// Truncated input: KP_UNEXPECTED_EOF with a count of 0.
TEST(Reader, TruncatedStreamGivesUnexpectedEof) {
  std::string data = textData(60000, 22);
  std::string z = compressOneShot(data);
  // The cuts run from an empty file through parts of the header to a stream that lacks only its
  // last byte.
  for (size_t keep : {size_t(0), size_t(1), size_t(4), size_t(10), z.size() / 2, z.size() - 1}) {
    std::string path = tempPath("trunc");
    writeFile(path, z.substr(0, keep));
    FILE *f = openOrFail(path, "rb");
    int err = kUnset;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
    int last;
    std::string got = readAll(b, 1000000, &last);
    EXPECT_EQ(last, KP_UNEXPECTED_EOF) << keep;
    // The piece of 1000000 is larger than the 60000 bytes of data, so no read can end with KP_OK
    // first. Whatever was decoded before the input ran out is not counted, even with a single byte
    // missing.
    EXPECT_EQ(got, "") << keep;
    int errnum = kUnset;
    // The text and the number both come from the handle's last error, and the text has no KP_
    // prefix.
    EXPECT_STREQ(KP2_kperror(b, &errnum), "UNEXPECTED_EOF");
    EXPECT_EQ(errnum, KP_UNEXPECTED_EOF);
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK);
    fclose(f);
  }
}

// A FILE whose error indicator is set: KP_IO_ERROR and a count of 0.
TEST(Reader, FileInErrorIsIoError) {
  std::string data = textData(50000, 23);
  std::string path = tempPath("ioerr");
  writeFile(path, compressOneShot(data));
  struct Case {
    const char *what;
    size_t readFirst;
  };
  // The second case reads 20000 of the 50000 bytes first, so the error has to be noticed on a
  // handle that has already worked.
  for (const Case &c : {Case{"before_any_read", 0}, Case{"mid_stream", 20000}}) {
    FILE *f = openOrFail(path, "rb");
    int err = kUnset;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
    ASSERT_NE(b, nullptr);
    std::string buf(c.readFirst + 1, '\0');
    if (c.readFirst > 0) {
      EXPECT_EQ(KP2_kpRead(&err, b, buf.data(), int(c.readFirst)), int(c.readFirst));
      EXPECT_EQ(err, KP_OK);
    }
    setErrorIndicator(f, true);  // a write to a stream open for reading fails
    // In the second case this asks for 20001 bytes while 30000 are left, so the end of the stream
    // cannot be reported in place of the error.
    EXPECT_EQ(KP2_kpRead(&err, b, buf.data(), int(buf.size())), 0) << c.what;
    EXPECT_EQ(err, KP_IO_ERROR) << c.what;
    EXPECT_EQ(b->lastErr, KP_IO_ERROR);
    KP2_kpReadClose(&err, b);
    EXPECT_EQ(err, KP_OK) << "a reader closes whatever lastErr holds";
    fclose(f);
  }
}

// A pipe whose writer went away in the middle of the stream.
TEST(Reader, PipeClosedMidStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string z = compressOneShot(textData(1000, 24));
  // Ten bytes fit in the pipe's buffer, so the write does not block although nobody is reading
  // yet.
  ASSERT_EQ(write(fds[1], z.data(), 10), 10);
  // With the only write end closed, the reader gets end of file after the ten bytes instead of
  // waiting for more.
  close(fds[1]);
  // The FILE takes over the descriptor, so the fclose at the end also closes the read end of the
  // pipe.
  FILE *f = fdopen(fds[0], "rb");
  ASSERT_NE(f, nullptr);
  int err = kUnset;
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, nullptr, 0);
  char buf[100];
  EXPECT_EQ(KP2_kpRead(&err, b, buf, sizeof buf), 0);
  EXPECT_EQ(err, KP_UNEXPECTED_EOF);
  KP2_kpReadClose(&err, b);
  fclose(f);
}

// The initial run of 5000 bytes: the start of the stream comes from the
// caller, the rest from the FILE.
TEST(Reader, InitialRunOfFiveThousandBytes) {
  std::string data = randomData(100000, 25);
  std::string z = compressOneShot(data);
  // Makes sure that the stream really goes on in the FILE and that 5000 bytes can be taken from z.
  ASSERT_GT(z.size(), 5000u);
  std::string path = tempPath("initial");
  writeFile(path, z.substr(5000));
  FILE *f = openOrFail(path, "rb");
  int err = kUnset;
  // The file starts at byte 5000 of the stream, so the run and the FILE must be joined without a
  // gap or an overlap for the data to match.
  KPFILE *b = KP2_kpReadOpen(&err, f, 0, 0, z.data(), 5000);
  ASSERT_NE(b, nullptr);
  int last;
  EXPECT_EQ(readAll(b, 65536, &last), data);
  EXPECT_EQ(last, KP_STREAM_END);
  KP2_kpReadClose(&err, b);
  fclose(f);
}

}  // namespace
