// What decompression writes before an error: the output of a stream goes
// out in whole pieces of 5000 bytes, and the piece whose filling call fails
// is never written, whether the program reads ahead (a file, several
// threads) or a piece at a time (a pipe, one thread). The fate of a piece that
// an error ends exactly depends on where the input pieces end in the file.
#include <gtest/gtest.h>

#include "harness.h"

using namespace clitest;

namespace {

constexpr std::size_t kPiece = 5000;

// The ways of running that read and write differently.
struct Way {
  const char *what;
  std::vector<std::string> flags;
  bool pipe;
};

const Way kWays[] = {
    {"file, one thread", {"--threads=1"}, false},
    {"file, three threads", {"--threads=3"}, false},
    {"pipe, three threads", {"--threads=3"}, true},
    {"file, fifteen threads, small", {"--threads=15", "-s"}, false},
};

RunResult decodeTo(const RunDir &dir, const std::string &file, const Way &way) {
  RunOptions o;
  o.args = way.flags;
  o.args.push_back("-dc");
  std::string data;
  if (way.pipe) {
    data = readFile(dir.path(file));
    o.stdinData = &data;
  } else {
    o.args.push_back(file);
  }
  return run(dir, o);
}

std::string flippedAt(std::string s, std::size_t at, unsigned char mask = 0x01) {
  s[at] = static_cast<char>(s[at] ^ mask);
  return s;
}

// Streams of nothing and of one letter put before `stream` until its last
// byte is `end` bytes past a multiple of the piece size in the file (end from
// 1 to the piece size); their output goes to *before.
std::string shiftedTo(const std::string &stream, std::size_t end, std::string *before) {
  const std::string empty = compressed("");
  const std::string letter = compressed("a");
  for (std::size_t letters = 0; letters < 2 * empty.size(); letters++) {
    std::string file;
    for (std::size_t i = 0; i < letters; i++) file += letter;
    for (std::size_t i = 0; i * empty.size() < 2 * kPiece; i++) {
      if ((file.size() + stream.size()) % kPiece == end % kPiece) {
        *before = std::string(letters, 'a');
        return file + stream;
      }
      file += empty;
    }
  }
  ADD_FAILURE() << "no shift found";
  return stream;
}

struct Case {
  const char *what;
  std::string file;
  std::string before;   // the output of the streams before the damaged one
  std::size_t written;  // bytes of the damaged stream's data written
  bool oneThreadOnly = false;
};

TEST(cliDecompressPieces, OutputBeforeAnErrorIsWholePiecesAsReadAPieceAtATime) {
  // One block whose output is six whole pieces, one a little longer.
  const std::string text = textData(6 * kPiece, 3);
  const std::string longer = textData(6 * kPiece + 700, 4);
  const std::string packed = compressed(text, "-1");
  const std::string packedLonger = compressed(longer, "-1");
  const std::size_t n = packed.size();
  ASSERT_LT(n, kPiece);
  std::string one, two;
  const std::vector<Case> cases = {
      // The combined CRC is found wrong in the call that filled the last piece.
      {"combined CRC, trailer in one input piece",
       shiftedTo(flippedAt(packed, n - 2, 0x80), 2000, &one), one, 5 * kPiece},
      // Its input runs out first: that call succeeds, the piece is written.
      // (The parallel decoder still finds the error in the filling call.)
      {"combined CRC, trailer across two input pieces",
       shiftedTo(flippedAt(packed, n - 2, 0x80), 1, &two), two, 6 * kPiece, true},
      {"cut in the trailer", packed.substr(0, n - 2), "", 6 * kPiece},
      {"block CRC, output not whole pieces", flippedAt(packedLonger, 10), "", 6 * kPiece},
  };
  for (const Case &c : cases) {
    RunDir dir;
    writeFile(dir.path("x.kp2"), c.file);
    for (const Way &way : kWays) {
      if (c.oneThreadOnly && way.flags[0] != "--threads=1") continue;
      SCOPED_TRACE(std::string(c.what) + ", " + way.what);
      RunResult r = decodeTo(dir, "x.kp2", way);
      EXPECT_EQ(r.status, 2);
      const std::string &source = c.what[0] == 'b' ? longer : text;
      const std::string want = c.before + source.substr(0, c.written);
      EXPECT_EQ(r.out.size(), want.size());
      EXPECT_TRUE(r.out == want);
    }
  }
}

// Streams longer than what is read ahead at once, one after another, the
// last with bytes after it: the same as a piece at a time.
TEST(cliDecompressPieces, StreamsBeyondTheReadAheadDecodeWhole) {
  const std::string big = randomData(7000000, 5);
  const std::string small = textData(12345, 6);
  const std::string file =
      compressed(big, "-9") + compressed(small, "-2") + "garbage after the end\n";
  RunDir dir;
  writeFile(dir.path("x.kp2"), file);
  for (const Way &way : kWays) {
    SCOPED_TRACE(way.what);
    RunResult r = decodeTo(dir, "x.kp2", way);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\nkpak2: " + std::string(way.pipe ? "(stdin)" : "x.kp2") +
                         ": trailing garbage after EOF ignored\n");
    EXPECT_TRUE(r.out == big + small);
  }
}

}  // namespace
