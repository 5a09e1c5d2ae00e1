// Stdio-style functions and error texts.
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "decompress/decode_state.h"
#include "file_test_util.h"
#include "kplib.h"

using namespace kp2test;

namespace {

// Writes data through KP2_kpopen(path, mode) and returns the file.
std::string writeWithMode(const char *mode, const std::string &data) {
  std::string path = tempPath("mode");
  KPFILE *b = KP2_kpopen(path.c_str(), mode);
  EXPECT_NE(b, nullptr) << mode;
  // EXPECT_NE records a failure but lets the function run on, so this return keeps a null handle
  // from being dereferenced; the caller then sees an empty string.
  if (b == nullptr) return {};
  EXPECT_TRUE(b->writing) << mode;
  EXPECT_EQ(KP2_kpwrite(b, const_cast<char *>(data.data()), int(data.size())), int(data.size()));
  // The close has to come before the file is read back: it finishes the stream and pushes buffered
  // bytes out, so an earlier read would see a truncated file.
  KP2_kpclose(b);
  return readFile(path);
}

std::string readAllStdio(KPFILE *b, size_t piece) {
  // One buffer of piece bytes is reused for every call, so piece sets how much each KP2_kpread
  // asks for. The handle stays open; closing it is left to the caller.
  std::string out, buf(piece, '\0');
  int n;
  while ((n = KP2_kpread(b, buf.data(), int(piece))) > 0) out.append(buf.data(), size_t(n));
  // Both 0 (end of stream) and -1 (error) end the loop, so this check is what tells a full read
  // from one that broke off. The bytes read so far are returned either way.
  EXPECT_EQ(n, 0);
  return out;
}

// Mode texts: direction, block size and small mode, later characters winning.
struct WriteModeCase {
  const char *mode;
  // The character expected at offset 3 of the stream, right after "KPh". It is a digit character,
  // not a number.
  char level;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a failing case;
// without it the struct's raw bytes would be printed.
void PrintTo(const WriteModeCase &c, std::ostream *os) {
  *os << c.mode;
}

class WriteModes : public ::testing::TestWithParam<WriteModeCase> {};

TEST_P(WriteModes, BlockSizeDigit) {
  const WriteModeCase &c = GetParam();
  std::string data = textData(20000, 1);
  std::string z = writeWithMode(c.mode, data);
  // The checks below index into z, so a short result has to stop the test here. 14 bytes is also
  // the length of an empty stream in the writer tests.
  ASSERT_GE(z.size(), 14u);
  EXPECT_EQ(z.substr(0, 3), "KPh");
  // The last digit in the mode wins: "w19" gives '9' and "w91" gives '1'. A 0 is raised to '1',
  // and a mode without a digit gives '9'.
  EXPECT_EQ(z[3], c.level) << c.mode;
  EXPECT_EQ(decompressOneShot(z, data.size()), data);
}

// Besides the digits, the cases fix how other characters act: in "rw3" the later w overrides the
// r, in "9w" a digit ahead of the direction still counts, in "ws2" the s does not disturb the
// digit, and in "w+x7" the characters + and x are skipped.
INSTANTIATE_TEST_SUITE_P(Cases, WriteModes,
                         ::testing::Values(WriteModeCase{"w", '9'}, WriteModeCase{"wb", '9'},
                                           WriteModeCase{"w0", '1'}, WriteModeCase{"w1", '1'},
                                           WriteModeCase{"w5", '5'}, WriteModeCase{"w19", '9'},
                                           WriteModeCase{"w91", '1'}, WriteModeCase{"9w", '9'},
                                           WriteModeCase{"rw3", '3'}, WriteModeCase{"ws2", '2'},
                                           WriteModeCase{"w+x7", '7'}),
                         [](const auto &info) {
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, and names must be unique within the suite. "w+x7" becomes
                           // "w_x7", so a new mode must not map to a name already taken.
                           std::string n;
                           // The cast in the loop matters because std::isalnum is undefined for
                           // negative values, which a plain char can hold.
                           for (const char *p = info.param.mode; *p; p++)
                             n += std::isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

struct ReadModeCase {
  // A separate label is needed because the mode itself can be empty, which would not be a valid
  // test name.
  const char *what;
  const char *mode;
  // Whether the mode should switch on the decoder's smallDecompress flag.
  bool small;
};

void PrintTo(const ReadModeCase &c, std::ostream *os) {
  *os << c.what;
}

class ReadModes : public ::testing::TestWithParam<ReadModeCase> {};

TEST_P(ReadModes, DirectionAndSmall) {
  const ReadModeCase &c = GetParam();
  std::string data = textData(30000, 2);
  std::string path = tempPath("rmode");
  writeFile(path, compressOneShot(data));
  KPFILE *b = KP2_kpopen(path.c_str(), c.mode);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->writing);
  // The decoder state must exist as soon as the open returns, before any read; the next line
  // dereferences it, hence the ASSERT.
  ASSERT_NE(b->strm.state, nullptr);
  // The flag is not visible through the public handle, so the test casts to the internal DState. A
  // change to that struct's layout or field name affects this line.
  EXPECT_EQ(static_cast<DState *>(b->strm.state)->smallDecompress, c.small ? 1 : 0);
  // Reads of 7000 bytes do not divide the 30000 bytes evenly: four full reads, one of 2000, then
  // 0.
  EXPECT_EQ(readAllStdio(b, 7000), data);
  KP2_kpclose(b);
  // This matters most for "wr" and "wsr", where a w is seen before the final r: had the file been
  // opened for writing on the way, it would now be truncated. Comparing with a second compression
  // relies on equal input giving equal output.
  EXPECT_EQ(readFile(path), compressOneShot(data)) << "a reading open never writes";
}

// Reading is the default: "" and "x" name no direction and still open for reading. In "wsr" the s
// stays in force after the direction changes, and in "r9" the digit has no effect on the checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadModes,
    ::testing::Values(ReadModeCase{"r", "r", false}, ReadModeCase{"rb", "rb", false},
                      ReadModeCase{"empty", "", false}, ReadModeCase{"x", "x", false},
                      ReadModeCase{"s", "s", true}, ReadModeCase{"rs", "rs", true},
                      ReadModeCase{"wr", "wr", false}, ReadModeCase{"ws_r", "wsr", true},
                      ReadModeCase{"r9", "r9", false}),
    [](const auto &info) { return std::string(info.param.what); });

// Opens that give null.
TEST(Stdio, OpenFailures) {
  // The parent directories do not exist, so even "w", which can create a file, has nowhere to
  // create it.
  std::string missing = tempDir() + "/no/such/dir/file";
  EXPECT_EQ(KP2_kpopen(missing.c_str(), "r"), nullptr);
  EXPECT_EQ(KP2_kpopen(missing.c_str(), "w"), nullptr);
  std::string path = tempPath("nullmode");
  EXPECT_EQ(KP2_kpopen(path.c_str(), nullptr), nullptr);
  struct stat st;
  // stat must fail, which shows that the null mode was refused before the path was opened or
  // created.
  EXPECT_NE(stat(path.c_str(), &st), 0) << "a null mode opens nothing";
  EXPECT_EQ(KP2_kpdopen(0, nullptr), nullptr);
  // -1 is not a valid descriptor, so no stream can be made from it in either direction.
  EXPECT_EQ(KP2_kpdopen(-1, "r"), nullptr);
  EXPECT_EQ(KP2_kpdopen(-1, "w"), nullptr);

  // A read-only descriptor cannot be written through.
  writeFile(path, "");
  // The descriptor's access mode conflicts with "w", so the open fails although the descriptor
  // itself is valid.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(KP2_kpdopen(fd, "w"), nullptr);
  // Ownership passes to the library only when KP2_kpdopen succeeds. After a failure the caller
  // must still close the descriptor, as the test does next.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays the caller's";
  close(fd);
}

TEST(Stdio, DescriptorRoundTripAndCloseClosesIt) {
  std::string data = textData(70000, 3);
  std::string path = tempPath("fd");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // From here on the handle owns fd; the test must not close it again itself, since the number may
  // by then belong to another open file.
  KPFILE *w = KP2_kpdopen(fd, "w3");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KP2_kpwrite(w, data.data(), int(data.size())), int(data.size()));
  EXPECT_EQ(KP2_kpflush(w), 0);
  KP2_kpclose(w);
  // errno is cleared so that the EBADF below can only come from the fcntl call.
  errno = 0;
  // Nothing may open a file between the close and this check: the freed descriptor number would be
  // handed out again and the test would fail for no reason. That is why the file is read back only
  // afterwards.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "KP2_kpclose closes the descriptor too";

  std::string z = readFile(path);
  EXPECT_EQ(z[3], '3');
  fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  KPFILE *r = KP2_kpdopen(fd, "r");
  ASSERT_NE(r, nullptr);
  // 70000 bytes in pieces of 4096 give 17 full reads and a last one of 368, so the end falls
  // inside a piece.
  EXPECT_EQ(readAllStdio(r, 4096), data);
  KP2_kpclose(r);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// KP2_kpread after the end returns 0 again and again; of two concatenated
// streams only the first one's data comes out.
TEST(Stdio, ReadStopsAtTheEndOfTheFirstStream) {
  // The two inputs differ in kind and length, so any byte of the second stream in the result would
  // break the comparison with a.
  std::string a = textData(40000, 4), b = randomData(30000, 5);
  std::string path = tempPath("two");
  writeFile(path, compressOneShot(a) + compressOneShot(b));
  KPFILE *r = KP2_kpopen(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  // 40000 is 4 times 9999 plus 4, so the fifth read has room for far more than the 4 bytes left
  // and must still stop at the first stream's end.
  EXPECT_EQ(readAllStdio(r, 9999), a);
  char buf[100];
  for (int i = 0; i < 5; i++) EXPECT_EQ(KP2_kpread(r, buf, sizeof buf), 0);
  int errnum = 12345;
  // lastErr keeps the positive KP_STREAM_END, while KP2_kperror folds it into 0 and "OK". Callers
  // see no difference between the end of a stream and ordinary success here.
  EXPECT_STREQ(KP2_kperror(r, &errnum), "OK");
  EXPECT_EQ(errnum, 0);
  EXPECT_EQ(r->lastErr, KP_STREAM_END);
  KP2_kpclose(r);
}

TEST(Stdio, ReadAndWriteResults) {
  std::string data = textData(10000, 6);
  std::string path = tempPath("rw");
  KPFILE *w = KP2_kpopen(path.c_str(), "w");
  ASSERT_NE(w, nullptr);
  char c = 'x';
  // The steps below share one handle and alternate failing and working calls, to show that a
  // refused call neither blocks later ones nor adds bytes to the stream. Their order is therefore
  // part of the test.
  EXPECT_EQ(KP2_kpwrite(w, &c, 0), 0) << "len 0 returns 0";
  EXPECT_EQ(KP2_kpwrite(w, nullptr, 5), -1);
  int errnum;
  EXPECT_STREQ(KP2_kperror(w, &errnum), "PARAM_ERROR");
  EXPECT_EQ(errnum, KP_PARAM_ERROR);
  EXPECT_EQ(KP2_kpwrite(w, &c, -1), -1);
  EXPECT_EQ(KP2_kpwrite(w, data.data(), int(data.size())), int(data.size()));
  // A good write replaces the earlier PARAM_ERROR, so KP2_kperror tells about the last call and
  // not about the first failure.
  EXPECT_STREQ(KP2_kperror(w, &errnum), "OK");
  EXPECT_EQ(KP2_kpread(w, &c, 1), -1) << "reading a writing handle";
  EXPECT_STREQ(KP2_kperror(w, &errnum), "SEQUENCE_ERROR");
  EXPECT_EQ(errnum, KP_SEQUENCE_ERROR);
  // This second copy goes in right after a SEQUENCE_ERROR. The finished file must hold exactly two
  // copies, 20000 bytes, with nothing from the refused calls.
  EXPECT_EQ(KP2_kpwrite(w, data.data(), int(data.size())), int(data.size()));
  KP2_kpclose(w);
  EXPECT_EQ(decompressOneShot(readFile(path), 2 * data.size()), data + data);

  // With a null handle, reads and writes fail with -1, while flush reports 0 and close simply
  // returns.
  EXPECT_EQ(KP2_kpwrite(nullptr, data.data(), 10), -1);
  EXPECT_EQ(KP2_kpread(nullptr, &c, 1), -1);
  EXPECT_EQ(KP2_kpflush(nullptr), 0);
  KP2_kpclose(nullptr);

  KPFILE *r = KP2_kpopen(path.c_str(), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KP2_kpwrite(r, &c, 1), -1) << "writing a reading handle";
  EXPECT_STREQ(KP2_kperror(r, &errnum), "SEQUENCE_ERROR");
  // A zero-length read also returns 0, the value that otherwise means the end. It does not end the
  // stream, as the full read further down shows.
  EXPECT_EQ(KP2_kpread(r, &c, 0), 0);
  EXPECT_EQ(KP2_kpread(r, nullptr, 1), -1);
  EXPECT_EQ(KP2_kpread(r, &c, -1), -1);
  EXPECT_STREQ(KP2_kperror(r, &errnum), "PARAM_ERROR");
  // All the data still comes out after the wrong-direction write and the two bad reads, so those
  // calls used up none of the input.
  EXPECT_EQ(readAllStdio(r, 3000), data + data);
  EXPECT_EQ(KP2_kpflush(r), 0);
  KP2_kpclose(r);
}

TEST(Stdio, ReadErrorsAreMinusOneWithTheCodeInKperror) {
  std::string data = textData(30000, 7);
  std::string z = compressOneShot(data);
  struct Case {
    const char *what;
    std::string file;
    int code;
    const char *text;
  };
  std::string damaged = z;
  // Flips a single bit halfway through, well past the four header bytes, so the stream is
  // recognised and the fault is met only while decoding.
  damaged[z.size() / 2] ^= 0x20;
  // Each case reaches a different code: a stream cut by 5 bytes and an empty file both run out of
  // input, while "hello, world" lacks the "KPh" start. The empty file is an error and not a stream
  // with no data.
  for (const Case &c :
       {Case{"truncated", z.substr(0, z.size() - 5), KP_UNEXPECTED_EOF, "UNEXPECTED_EOF"},
        Case{"empty_file", "", KP_UNEXPECTED_EOF, "UNEXPECTED_EOF"},
        Case{"not_a_stream", "hello, world", KP_DATA_ERROR_MAGIC, "DATA_ERROR_MAGIC"},
        Case{"damaged", damaged, KP_DATA_ERROR, "DATA_ERROR"}}) {
    std::string path = tempPath("rerr");
    writeFile(path, c.file);
    KPFILE *r = KP2_kpopen(path.c_str(), "r");
    ASSERT_NE(r, nullptr) << c.what;
    // The buffer is larger than the 30000 original bytes. The loop still allows for reads that
    // deliver good data before the failing one.
    std::string buf(100000, '\0');
    int n;
    do n = KP2_kpread(r, buf.data(), int(buf.size()));
    while (n > 0);
    EXPECT_EQ(n, -1) << c.what;
    // Starting from 0, which none of the expected codes equals, a match below means that
    // KP2_kperror wrote the value.
    int errnum = 0;
    EXPECT_STREQ(KP2_kperror(r, &errnum), c.text) << c.what;
    EXPECT_EQ(errnum, c.code) << c.what;
    KP2_kpclose(r);
  }
}

// Every value lastErr can hold, and the unused entries of the table.
TEST(Stdio, ErrorTexts) {
  struct Case {
    // The value planted in the handle; the other two fields are what KP2_kperror should make of
    // it.
    int lastErr;
    int errnum;
    const char *text;
  };
  const Case cases[] = {
      {KP_STREAM_END, 0, "OK"},
      {KP_FINISH_OK, 0, "OK"},
      {KP_FLUSH_OK, 0, "OK"},
      {KP_RUN_OK, 0, "OK"},
      {KP_OK, 0, "OK"},
      {KP_SEQUENCE_ERROR, -1, "SEQUENCE_ERROR"},
      {KP_PARAM_ERROR, -2, "PARAM_ERROR"},
      {KP_MEM_ERROR, -3, "MEM_ERROR"},
      {KP_DATA_ERROR, -4, "DATA_ERROR"},
      {KP_DATA_ERROR_MAGIC, -5, "DATA_ERROR_MAGIC"},
      {KP_IO_ERROR, -6, "IO_ERROR"},
      {KP_UNEXPECTED_EOF, -7, "UNEXPECTED_EOF"},
      {KP_OUTBUFF_FULL, -8, "OUTBUFF_FULL"},
      {KP_CONFIG_ERROR, -9, "CONFIG_ERROR"},
      {-10, -10, "???"},
      {-15, -15, "???"},
  };
  std::string path = tempPath("texts");
  KPFILE *b = KP2_kpopen(path.c_str(), "w");
  ASSERT_NE(b, nullptr);
  for (const Case &c : cases) {
    // The field is set directly, so each code can be checked without provoking the failure behind
    // it. The writing handle serves only to carry the value.
    b->lastErr = c.lastErr;
    int errnum = 12345;
    const char *text = KP2_kperror(b, &errnum);
    EXPECT_STREQ(text, c.text) << c.lastErr;
    EXPECT_EQ(errnum, c.errnum) << c.lastErr;
    // This compares pointers, not characters: repeated calls for the same code must return the
    // same string, not a fresh or rewritten buffer.
    EXPECT_EQ(text, KP2_kperror(b, &errnum)) << "a constant text";
  }
  // The last case left -15 in the handle. Restoring KP_OK lets the close take its normal path and
  // finish the stream.
  b->lastErr = KP_OK;
  KP2_kpclose(b);
}

// Outside the contract (an open handle and a non-null errnum are required), KP2_kperror still
// answers instead of crashing.
TEST(Stdio, ErrorTextWithNullArguments) {
  int errnum = 12345;
  EXPECT_STREQ(KP2_kperror(nullptr, &errnum), "PARAM_ERROR");
  EXPECT_EQ(errnum, KP_PARAM_ERROR);
  std::string path = tempPath("nullerr");
  KPFILE *b = KP2_kpopen(path.c_str(), "w");
  ASSERT_NE(b, nullptr);
  // With a null errnum the number is dropped, but the text is still returned.
  EXPECT_STREQ(KP2_kperror(b, nullptr), "OK");
  KP2_kpclose(b);
}

// The change noted in issue 3: a writing handle whose FILE has its error
// indicator set is released by KP2_kpclose (both close calls refuse it).
// LeakSanitizer checks that nothing is left behind.
TEST(Stdio, CloseReleasesWriterWhoseFileIsInError) {
  std::string data = textData(300000, 8);
  // Covers the error arising both on a fresh handle and after 300000 bytes have been compressed in
  // the smallest block size, when the handle holds more state to release.
  for (bool afterWrite : {false, true}) {
    std::string path = tempPath("closeerr");
    KPFILE *w = KP2_kpopen(path.c_str(), "w1");
    ASSERT_NE(w, nullptr);
    if (afterWrite) {
      EXPECT_EQ(KP2_kpwrite(w, data.data(), int(data.size())), int(data.size()));
    }
    setErrorIndicator(w->handle, false);  // reading a stream open for writing fails
    // The direct close keeps its documented refusal...
    int err;
    // The 1 asks to abandon the stream, and even that is refused while the FILE is in error. The
    // handle therefore stays valid, which the write after it depends on.
    KP2_kpWriteClose(&err, w, 1, nullptr, nullptr);
    EXPECT_EQ(err, KP_IO_ERROR);
    EXPECT_EQ(KP2_kpwrite(w, data.data(), 10), -1);
    // ...while KP2_kpclose releases the handle and closes the FILE.
    KP2_kpclose(w);
  }
}

// Writing to a full device through the stdio-style functions.
TEST(Stdio, FullDevice) {
  struct stat st;
  // On Linux each write to this device fails for lack of space; where the device is absent the
  // test is skipped.
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  KPFILE *w = KP2_kpopen("/dev/full", "w1");
  ASSERT_NE(w, nullptr);
  // Random data hardly shrinks, so with the smallest blocks about a megabyte of output comes out
  // during the write. The failure thus shows up in KP2_kpwrite itself and not only at the close.
  std::string data = randomData(1000000, 9);
  int ret = KP2_kpwrite(w, data.data(), int(data.size()));
  EXPECT_EQ(ret, -1);
  int errnum;
  EXPECT_STREQ(KP2_kperror(w, &errnum), "IO_ERROR");
  EXPECT_EQ(errnum, KP_IO_ERROR);
  EXPECT_EQ(KP2_kpwrite(w, data.data(), 10), -1) << "the FILE stays in error";
  KP2_kpclose(w);  // releases the handle although the FILE is in error
}

// Standard input and output, each in a child process. Exit status 0 is
// success; every other value names the check that failed.
void childWriteStdout(const std::string &arg) {
  // The argument packs two texts as "path|file", split at the first bar. For an empty path it
  // starts with the bar, which gives an empty pathArg.
  const std::string &out = arg.substr(arg.find('|') + 1);
  std::string pathArg = arg.substr(0, arg.find('|'));
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // dup2 points descriptor 1 at the file, so stdout writes there from now on. The child leaves
  // through _exit, which skips the exit handlers and stdio flushing inherited from the parent.
  if (fd < 0 || dup2(fd, 1) < 0) _exit(10);
  close(fd);
  // A string argument cannot carry a null pointer, so the text "<null>" stands for it.
  KPFILE *w = KP2_kpopen(pathArg == "<null>" ? nullptr : pathArg.c_str(), "w");
  if (w == nullptr) _exit(11);
  // The handle must use the process's own stdout, not a second FILE on descriptor 1, which would
  // have its own buffer.
  if (w->handle != stdout) _exit(12);
  std::string data = textData(50000, 10);
  if (KP2_kpwrite(w, data.data(), int(data.size())) != int(data.size())) _exit(13);
  KP2_kpclose(w);
  // Standard output is still open and usable.
  if (fcntl(1, F_GETFD) == -1) _exit(14);
  // The explicit fflush is needed because _exit does not flush stdio; without it "|after" would be
  // lost.
  if (fputs("|after", stdout) < 0 || fflush(stdout) != 0) _exit(15);
  _exit(0);
}

void childReadStdin(const std::string &arg) {
  std::string pathArg = arg.substr(0, arg.find('|'));
  std::string in = arg.substr(arg.find('|') + 1);
  int fd = open(in.c_str(), O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) _exit(10);
  close(fd);
  KPFILE *r = KP2_kpopen(pathArg == "<null>" ? nullptr : pathArg.c_str(), "r");
  if (r == nullptr) _exit(11);
  if (r->handle != stdin) _exit(12);
  // Length and seed must match the textData call in NullOrEmptyPathReadsStandardInput, which
  // builds the input for this child.
  std::string want = textData(60000, 11), got, buf(5000, '\0');
  int n;
  while ((n = KP2_kpread(r, buf.data(), int(buf.size()))) > 0) got.append(buf.data(), size_t(n));
  if (n != 0) _exit(13);
  if (got != want) _exit(14);
  KP2_kpclose(r);
  if (fcntl(0, F_GETFD) == -1) _exit(15);
  // The rest of standard input is still readable.
  char rest[16] = {0};
  // This reads through stdin and not descriptor 0, because the wanted bytes may already sit in the
  // FILE's buffer. The zero-filled array leaves a terminator after the 5 bytes for strcmp.
  if (fread(rest, 1, 5, stdin) != 5 || strcmp(rest, "after") != 0) _exit(16);
  _exit(0);
}

TEST(Stdio, NullOrEmptyPathWritesStandardOutput) {
  for (const char *pathArg : {"<null>", ""}) {
    std::string out = tempPath("stdout");
    ASSERT_EQ(runInChild(childWriteStdout, std::string(pathArg) + "|" + out), 0) << pathArg;
    std::string file = readFile(out);
    const std::string after = "|after";
    // Guards the subtraction below: sizes are unsigned, so a file shorter than the suffix would
    // wrap to a huge offset.
    ASSERT_GT(file.size(), after.size());
    EXPECT_EQ(file.substr(file.size() - after.size()), after);
    std::string z = file.substr(0, file.size() - after.size());
    EXPECT_EQ(decompressOneShot(z, 60000), textData(50000, 10)) << pathArg;
  }
}

TEST(Stdio, NullOrEmptyPathReadsStandardInput) {
  std::string in = tempPath("stdin");
  // The stream is followed by more input. The reader takes its input in
  // blocks of 5000 bytes, so padding up to the next block boundary leaves the
  // text "after" in standard input for the child to read after the close.
  std::string z = compressOneShot(textData(60000, 11));
  // A stream of 12345 bytes, for example, leaves 2345 in its last block and gets 2655 bytes of
  // padding, 15000 in all. The outer remainder turns 5000 into 0 when the size already fits;
  // otherwise a whole extra block would stand before "after".
  std::string pad((5000 - z.size() % 5000) % 5000, '#');
  writeFile(in, z + pad + "after");
  ASSERT_EQ((z.size() + pad.size()) % 5000, 0u);
  for (const char *pathArg : {"<null>", ""}) {
    EXPECT_EQ(runInChild(childReadStdin, std::string(pathArg) + "|" + in), 0) << pathArg;
  }
}

}  // namespace
