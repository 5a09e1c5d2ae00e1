// The status line of -v: shown on a terminal only, rewritten in place,
// never wider than the terminal, and erased so that the terminal ends up
// showing exactly the text a script gets.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"
#include "progress_text.h"

using namespace clitest;

namespace {

constexpr const char *kClear = "\033[K";

// What a terminal shows after `raw`: a carriage return goes back to the
// start of the line, ESC [ K clears to its end, a newline starts the next.
std::string screen(const std::string &raw) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    std::string &line = lines.back();
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (raw.compare(i, 3, kClear) == 0) {
      if (col < line.size()) line.resize(col);
      i += 2;
    } else {
      if (col < line.size()) {
        line[col] = c;
      } else {
        line.push_back(c);
      }
      col++;
    }
  }
  std::string s;
  for (std::size_t i = 0; i < lines.size(); i++) s += (i == 0 ? "" : "\n") + lines[i];
  return s;
}

// Every status line drawn: the text after each clear, up to the next
// carriage return or newline.
std::vector<std::string> drawnLines(const std::string &raw) {
  std::vector<std::string> drawn;
  for (std::size_t at = raw.find(kClear); at != std::string::npos; at = raw.find(kClear, at)) {
    at += 3;
    std::size_t end = raw.find_first_of("\r\n", at);
    drawn.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return drawn;
}

const std::string &text() {
  static const std::string t = corpusFile("large/world192.txt");
  return t;
}

const std::string &packed() {
  static const std::string p = compressed(text(), "-1");
  return p;
}

// Inputs, one per name: text, its compressed form, a damaged one, one with
// trailing garbage.
void writeInputs(const RunDir &dir) {
  writeFile(dir.path("f"), text());
  writeFile(dir.path("g.kp2"), packed());
  writeFile(dir.path("cut.kp2"), packed().substr(0, packed().size() / 2));
  writeFile(dir.path("tail.kp2"), packed() + "tail");
}

struct Case {
  std::vector<std::string> args;
  const std::string &(*pipeData)();  // standard input through a pipe, or null
  std::string prefix;                // "  name: " and its padding
  // What the line can know: the share of the input (its size is known),
  // the bytes read and the bytes written.
  bool percent;
  bool in;
  bool out;
};

const Case kCases[] = {
    {{"-v", "--threads=1", "f"}, nullptr, "  f: ", true, true, true},
    {{"-v", "f"}, nullptr, "  f: ", true, true, true},
    {{"-vk", "-1", "f"}, nullptr, "  f: ", true, true, true},
    {{"-vdk", "g.kp2"}, nullptr, "  g.kp2: ", true, true, true},
    {{"-vdc", "g.kp2"}, nullptr, "  g.kp2: ", true, true, true},
    {{"-vt", "g.kp2"}, nullptr, "  g.kp2: ", true, true, true},
    {{"-vs", "-t", "g.kp2"}, nullptr, "  g.kp2: ", true, true, true},
    {{"-v1"}, text, "  (stdin): ", false, true, true},
    {{"-vd"}, packed, "  (stdin): ", false, false, true},
    // The line is erased before the diagnosis, too.
    {{"-vd", "cut.kp2"}, nullptr, "  cut.kp2: ", true, true, true},
    {{"-vt", "cut.kp2"}, nullptr, "  cut.kp2: ", true, true, true},
    {{"-vdk", "tail.kp2"}, nullptr, "  tail.kp2: ", true, true, true},
    {{"-vt", "tail.kp2"}, nullptr, "  tail.kp2: ", true, true, true},
};

TEST(cliProgress, StatusLineOnATerminalEndsAsTheUsualText) {
  KP2_SKIP_WITHOUT_CORPUS("");
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunDir plainDir;
    writeInputs(plainDir);
    RunOptions opts;
    opts.args = c.args;
    if (c.pipeData != nullptr) opts.stdinData = &c.pipeData();
    RunResult plain = run(plainDir, opts);

    PseudoTerminal tty;
    if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
    tty.setWidth(100);
    RunDir dir;
    writeInputs(dir);
    opts.stderrFd = tty.slave();
    RunResult r = run(dir, opts);
    std::string raw = tty.drain();

    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(plain.err.find_first_of("\r\033"), std::string::npos) << plain.err;
    EXPECT_EQ(screen(raw), screen(plain.err));
    std::vector<std::string> drawn = drawnLines(raw);
    ASSERT_GE(drawn.size(), 2u) << raw;
    // Lines with status, then the erasure back to the prefix, which the
    // usual text follows.
    EXPECT_EQ(drawn.back().substr(0, c.prefix.size()), c.prefix);
    for (std::size_t i = 0; i + 1 < drawn.size(); i++) {
      const std::string &line = drawn[i];
      EXPECT_LT(line.size(), 100u) << line;
      if (line == c.prefix) continue;
      EXPECT_EQ(line.substr(0, c.prefix.size()), c.prefix) << line;
      EXPECT_EQ(line.find(" in") != std::string::npos, c.in) << line;
      EXPECT_EQ(line.find(" out") != std::string::npos, c.out) << line;
      EXPECT_EQ(line.find('%') != std::string::npos, c.percent) << line;
    }
  }
}

TEST(cliProgress, NoStatusLineWithoutVerbosityOneOrATerminal) {
  KP2_SKIP_WITHOUT_CORPUS("");
  struct Quiet {
    std::vector<std::string> args;
    bool onTerminal;
  };
  const Quiet cases[] = {
      {{"-v", "f"}, false},   {{"-vdk", "g.kp2"}, false}, {{"-vt", "g.kp2"}, false},
      {{"-vv", "f"}, true},   {{"-vvd", "g.kp2"}, true},  {{"-vvt", "g.kp2"}, true},
      {{"-k", "f"}, true},    {{"-dk", "g.kp2"}, true},   {{"-t", "g.kp2"}, true},
      {{"-qvv", "-1"}, true},
  };
  for (const Quiet &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.onTerminal ? " on a terminal" : ""));
    PseudoTerminal tty;
    if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
    RunDir dir;
    writeInputs(dir);
    RunOptions opts;
    opts.args = c.args;
    if (c.args.back() == "-1") opts.stdinFile = "f";
    if (c.onTerminal) opts.stderrFd = tty.slave();
    RunResult r = run(dir, opts);
    std::string err = c.onTerminal ? tty.drain() : r.err;
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(err.find(kClear), std::string::npos) << err;
    if (!c.onTerminal) {
      EXPECT_EQ(err.find_first_of("\r\033"), std::string::npos) << err;
    }
  }
}

TEST(cliProgress, StatusLineNeverWiderThanTheTerminal) {
  KP2_SKIP_WITHOUT_CORPUS("");
  struct Width {
    int columns;
    bool drawn;
  };
  // The prefix "  a-rather-long-file-name: " has 27 characters.
  for (const Width &w : {Width{60, true}, Width{29, true}, Width{28, false}, Width{20, false}}) {
    SCOPED_TRACE(w.columns);
    PseudoTerminal tty;
    if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
    tty.setWidth(w.columns);
    RunDir dir;
    writeFile(dir.path("a-rather-long-file-name"), corpusFile("large/world192.txt"));
    RunOptions opts;
    opts.args = {"-v1k", "a-rather-long-file-name"};
    opts.stderrFd = tty.slave();
    RunResult r = run(dir, opts);
    std::string raw = tty.drain();
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> drawn = drawnLines(raw);
    EXPECT_EQ(!drawn.empty(), w.drawn) << raw;
    // The last one is the erasure, followed by the usual text.
    for (std::size_t i = 0; i + 1 < drawn.size(); i++) {
      EXPECT_LT(drawn[i].size(), static_cast<std::size_t>(w.columns)) << drawn[i];
    }
  }
}

TEST(cliProgress, InterruptErasesTheLineFirst) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available here";
  tty.setWidth(100);
  RunDir dir;
  // Large enough to be still at work when the interrupt comes, and on one
  // thread, as every processor gets through it before a signal is sent.
  writeFile(dir.path("f"), textData(64 * 1000 * 1000));
  RunOptions opts;
  opts.args = {"-v", "--threads=1", "f"};
  opts.stderrFd = tty.slave();
  Child child(dir, opts);
  std::string raw;
  bool drawn = waitUntil([&] {
    raw += tty.drain();
    return drawnLines(raw).size() >= 1;
  });
  child.signal(SIGINT);
  RunResult r = child.wait();
  raw += tty.drain();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(screen(raw),
            "  f:       \n"
            "kpak2: Control-C or similar caught, quitting.\n"
            "kpak2: Deleting output file f.kp2, if it exists.\n");
  EXPECT_FALSE(exists(dir.path("f.kp2")));
}

TEST(cliProgress, StatusText) {
  using kpak2::ProgressFacts;
  struct Case {
    ProgressFacts facts;
    const char *text;
  };
  const Case cases[] = {
      {{true, 4000, 0, 2000000, 0.0}, " 0.2%, 4.0 kB in, 0 B out"},
      {{true, 1000000, 250000, 4000000, 2.0},
       " 25.0%, 1.0 MB in, 250.0 kB out, 500.0 kB/s, 0:06 left"},
      {{false, 3000000, 1000000, 2000000, 4.0},
       " 50.0%, 1.0 MB in, 3.0 MB out, 750.0 kB/s, 0:04 left"},
      {{true, 999, -1, -1, 1.0}, " 999 B in, 999 B/s"},
      {{false, 123456789, -1, -1, 0.1}, " 123.5 MB out"},
      {{true, 5000000000LL, 1000, 5000000000LL, 4000.0},
       " 100.0%, 5.0 GB in, 1.0 kB out, 1.2 MB/s, 0:00 left"},
      {{true, 100, 10, 7200000, 1.0}, " 0.0%, 100 B in, 10 B out, 100 B/s, 19:59:59 left"},
      // An input that grows beyond its size when started.
      {{true, 3000, 10, 1000, 1.0}, " 100.0%, 3.0 kB in, 10 B out, 3.0 kB/s, 0:00 left"},
  };
  for (const Case &c : cases) {
    char buf[160];
    kpak2::formatProgress(buf, sizeof buf, c.facts);
    EXPECT_EQ(std::string(buf), c.text);
  }
  char small[12];
  kpak2::formatProgress(small, sizeof small, cases[1].facts);
  EXPECT_EQ(std::string(small), std::string(cases[1].text).substr(0, 11));
}

TEST(cliProgress, ByteCounts) {
  struct Case {
    double bytes;
    const char *text;
  };
  const Case cases[] = {
      {0, "0 B"},         {999, "999 B"},      {1000, "1.0 kB"},  {999949, "999.9 kB"},
      {999950, "1.0 MB"}, {1500000, "1.5 MB"}, {2.5e9, "2.5 GB"}, {7e12, "7.0 TB"},
      {3e15, "3.0 PB"},   {4e18, "4000.0 PB"},
  };
  for (const Case &c : cases) {
    char buf[32];
    kpak2::formatBytes(buf, sizeof buf, c.bytes);
    EXPECT_EQ(std::string(buf), c.text) << c.bytes;
  }
}

}  // namespace
