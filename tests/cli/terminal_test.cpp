// Compressed data never goes to a terminal and is never read from one; a
// pseudo-terminal stands in for the user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "harness.h"

using namespace clitest;

namespace {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char *name = ptsname(master_);
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  // What the program wrote to the terminal so far.
  std::string drain() const {
    std::string s;
    char buf[4096];
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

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
  for (const Case &c : {Case{{}, true}, Case{{"-c", "f"}, false}, Case{{"-zc", "f", "g"}, false}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    writeFile(dir.path("f"), "data");
    writeFile(dir.path("g"), "data");
    RunOptions opts;
    opts.args = c.args;
    opts.stdoutFd = tty.slave();
    if (c.fromStdin) opts.stdinFile = "f";
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1);
    std::string expected = refusal("write");
    if (c.args.size() == 3) expected += expected;
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(readFile(dir.path("f")), "data");
    EXPECT_EQ(tty.drain(), "");
  }
}

TEST(cliTerminal, CompressedDataIsNotReadFromATerminal) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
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
