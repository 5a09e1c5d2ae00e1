// Compressed data never goes to a terminal and is never read from one; a
// pseudo-terminal stands in for the user's.
#include <gtest/gtest.h>

#include "harness.h"

using namespace clitest;

namespace {

// The full standard error of one refusal. Only the verb varies, since the wording ends in "to a
// terminal"; the read test below needs "from" and so spells its text out.
std::string refusal(const std::string &what) {
  return "kpak2: I won't " + what +
         " compressed data to a terminal.\n"
         "kpak2: For help, type: `kpak2 --help'.\n";
}

TEST(cliTerminal, CompressedDataIsNotWrittenToATerminal) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
  struct Case {
    std::vector<std::string> args;
    bool fromStdin;
  };
  // No arguments means standard input to standard output; the other two reach the terminal through
  // -c.
  for (const Case &c : {Case{{}, true}, Case{{"-c", "f"}, false}, Case{{"-zc", "f", "g"}, false}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    writeFile(dir.path("f"), "data");
    writeFile(dir.path("g"), "data");
    RunOptions opts;
    opts.args = c.args;
    // Only standard output is the terminal, so the refusal is still captured in r.err.
    opts.stdoutFd = tty.slave();
    if (c.fromStdin) opts.stdinFile = "f";
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1);
    std::string expected = refusal("write");
    // Three arguments are -zc and two files. Each file gets its own refusal, so the text is
    // expected twice: the first one does not end the run.
    if (c.args.size() == 3) expected += expected;
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(readFile(dir.path("f")), "data");
    EXPECT_EQ(tty.drain(), "");
  }
}

TEST(cliTerminal, CompressedDataIsNotReadFromATerminal) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
  // Decompression and testing must refuse alike, with the terminal as standard input and no file
  // named.
  for (const char *flag : {"-d", "-t"}) {
    SCOPED_TRACE(flag);
    TempDir dir;
    RunOptions opts;
    opts.args = {flag};
    opts.stdinFd = tty.slave();
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kpak2: I won't read compressed data from a terminal.\n"
              "kpak2: For help, type: `kpak2 --help'.\n");
  }
}

// The reverse direction: plain output may go to a terminal. With -c the compressed input must also
// stay in place.
TEST(cliTerminal, DecompressedDataMayGoToATerminal) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
  TempDir dir;
  writeFile(dir.path("h.kp2"), compressed("hello terminal"));
  RunOptions opts;
  opts.args = {"-dc", "h.kp2"};
  opts.stdoutFd = tty.slave();
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tty.drain(), "hello terminal");
  EXPECT_TRUE(exists(dir.path("h.kp2")));
}

}  // namespace
