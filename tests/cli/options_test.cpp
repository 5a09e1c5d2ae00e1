// The command line: flags, long options, environment words, "--" and the
// program-name aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "kplib.h"

using namespace clitest;

namespace {

// Runs the program with chosen arguments, environment and invoked name, and judges how the words
// were understood by what follows: the exit status, the text on standard error and the files that
// appear or vanish. Each case starts from a fresh directory, so a file such as f.kp2 can only come
// from the run under test. Several tests pin precedence: long options over digits, arguments over
// the environment, and flags over the operation implied by the name.
const std::string kBanner =
    std::string("kpak2, a block-sorting file compressor.  Version ") + KP2_kplibVersion() + ".\n";

TEST(cliOptions, HelpPrintsUsageAndExitsZero) {
  // "-vh" shows that help is also found inside a cluster. The named file stays uncompressed, so
  // help ends the run before any file is handled.
  for (const char *flag : {"-h", "--help", "-vh"}) {
    RunDir dir;
    writeFile(dir.path("f"), "data");
    RunResult r = run(dir, {flag, "f"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, usageText("kpak2")) << flag;
    EXPECT_TRUE(exists(dir.path("f"))) << flag;
    EXPECT_FALSE(exists(dir.path("f.kp2"))) << flag;
  }
}

TEST(cliOptions, BadFlagNamesTheWholeWordAndTouchesNothing) {
  // The bad word comes after the file name, so flags must be checked before the first file is
  // processed. Long options match exactly: no shortened, extended or differently capitalised
  // forms. For "-vx" the message quotes the whole word although v is valid.
  for (const char *word : {"-vx", "-Q", "--bogus", "--fas", "--fastest", "--Fast", "---"}) {
    RunDir dir;
    writeFile(dir.path("f"), "data");
    RunResult r = run(dir, {"f", word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, std::string("kpak2: Bad flag `") + word + "'\n" + usageText("kpak2")) << word;
    EXPECT_FALSE(exists(dir.path("f.kp2"))) << word;
  }
}

TEST(cliOptions, StdoutWithTestIsRefused) {
  struct Case {
    std::string argv0;
    std::vector<std::string> args;
  };
  for (const Case &c :
       {Case{"kpak2", {"-c", "-t", "f.kp2"}}, Case{"kpak2", {"--stdout", "--test", "f.kp2"}},
        Case{"kpcat", {"-t", "f.kp2"}}}) {
    RunDir dir;
    writeFile(dir.path("f.kp2"), compressed("x"));
    RunOptions opts;
    opts.argv0 = c.argv0;
    opts.args = c.args;
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1) << c.argv0;
    EXPECT_EQ(r.err, c.argv0 + ": -c and -t cannot be used together.\n");
  }
}

TEST(cliOptions, LicenceIsPrintedAndTheRunGoesOn) {
  for (const char *flag : {"-V", "-L", "--version", "--license"}) {
    RunDir dir;
    writeFile(dir.path("f"), "data");
    RunResult r = run(dir, {flag, "f"});
    EXPECT_EQ(r.status, 0) << flag;
    // Compares just the banner at the front; the licence text after it is left open. The
    // compressed file shows that the run went on afterwards.
    EXPECT_EQ(r.err.substr(0, kBanner.size()), kBanner) << flag;
    EXPECT_TRUE(exists(dir.path("f.kp2"))) << flag;
  }
}

TEST(cliOptions, RedundantOptionsOnlySaySo) {
  RunDir dir;
  writeFile(dir.path("f"), "data");
  RunResult r = run(dir, {"--repetitive-fast", "f", "--repetitive-best"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "kpak2: --repetitive-fast is redundant in versions 0.9.5 and above\n"
            "kpak2: --repetitive-best is redundant in versions 0.9.5 and above\n");
  EXPECT_TRUE(exists(dir.path("f.kp2")));
}

// The block-size digit in the stream header shows which setting won.
TEST(cliOptions, BlockSizeFromFlagsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    char digit;
  };
  // Digits are replaced by later ones, with KPAK2 read first, then KPAK, then the arguments: -2,
  // -6 and -4 give 4. Long options win wherever they stand, so --best beats -1 in either order and
  // even from the environment. -s lowers the digit to at most 2: 9 becomes 2, but 1 stays 1.
  const Case cases[] = {
      {{}, {}, '9'},
      {{"-1"}, {}, '1'},
      {{"-5v", "-q"}, {}, '5'},
      {{"--fast"}, {}, '1'},
      {{"-1", "--best"}, {}, '9'},
      {{"--best", "-1"}, {}, '9'},
      {{"-s", "-9"}, {}, '2'},
      {{"-s", "-1"}, {}, '1'},
      {{"--small"}, {}, '2'},
      {{"-1"}, {{"KPAK2", "-9"}}, '1'},
      {{"-1"}, {{"KPAK2", "--best"}}, '9'},
      {{}, {{"KPAK", " \t-3\n"}}, '3'},
      {{}, {{"KPAK2", "-2"}, {"KPAK", "-6"}}, '6'},
      {{"-4"}, {{"KPAK2", "-2"}, {"KPAK", "-6"}}, '4'},
  };
  for (const Case &c : cases) {
    RunDir dir;
    writeFile(dir.path("f"), "some data");
    RunOptions opts;
    opts.args = c.args;
    opts.args.push_back("f");
    opts.env = c.env;
    RunResult r = run(dir, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string z = readFile(dir.path("f.kp2"));
    // The digit is the fourth byte of the header, after "KPh", so the size must be checked before
    // z[3] is read.
    ASSERT_GE(z.size(), 4u);
    EXPECT_EQ(z.substr(0, 3), "KPh");
    EXPECT_EQ(z[3], c.digit) << testing::PrintToString(c.args);
  }
}

TEST(cliOptions, VerbosityIsCappedAtFour) {
  RunDir dir;
  std::string data = textData(3000);
  writeFile(dir.path("a"), data);
  writeFile(dir.path("b"), data);
  RunResult four = run(dir, {"-vvvv", "a"});
  RunResult six = run(dir, {"-vvv", "-vvv", "b"});
  ASSERT_EQ(four.status, 0) << four.err;
  ASSERT_EQ(six.status, 0) << six.err;
  EXPECT_NE(four.err.find("  a: "), std::string::npos);
  std::string expected = four.err;
  // Both files hold the same data and have names of equal length, so after swapping the five
  // characters of the name prefix the two diagnostics must agree exactly. Six v's may add nothing
  // to four.
  expected.replace(expected.find("  a: "), 5, "  b: ");
  EXPECT_EQ(six.err, expected);
}

TEST(cliOptions, EnvironmentWordThatIsNoFlagIsAFileName) {
  RunDir dir;
  writeFile(dir.path("envfile"), "data");
  writeFile(dir.path("argfile"), "data");
  RunOptions opts;
  opts.env = {{"KPAK", "envfile"}};
  opts.args = {"argfile"};
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir.path("envfile.kp2")));
  EXPECT_TRUE(exists(dir.path("argfile.kp2")));
}

TEST(cliOptions, EnvironmentWordsAreSplitAtWhiteSpaceAndCut) {
  RunDir dir;
  writeFile(dir.path("a"), "a");
  writeFile(dir.path("b"), "b");
  // A file whose name is the first 1024 characters of a longer word.
  std::string name;
  // Five directories of 199 letters and a slash make 1000 characters, and 24 more letters bring
  // the path to 1024. The split keeps each component short enough for the file system. Parents are
  // created first, since mkdir makes one level at a time.
  for (int i = 0; i < 5; i++) {
    name += std::string(199, 'd') + "/";
    mkdir(dir.path(name).c_str(), 0755);
  }
  name += std::string(1024 - name.size(), 'f');
  writeFile(dir.path(name), "cut");
  RunOptions opts;
  // Uses six white-space characters as separators, giving the words -k, a, b and the long name.
  // The cut must drop "ignored", or the file would not be found. Since -k comes from here too, "a"
  // is still there afterwards.
  opts.env = {{"KPAK2", "\t-k\n a\v\fb\r " + name + "ignored"}};
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir.path(name + ".kp2")));
  EXPECT_TRUE(exists(dir.path("a.kp2")));
  EXPECT_TRUE(exists(dir.path("a")));
  EXPECT_TRUE(exists(dir.path("b.kp2")));
}

TEST(cliOptions, DoubleDashEndsFlags) {
  RunDir dir;
  writeFile(dir.path("-f"), "dash");
  writeFile(dir.path("x"), "plain");
  // The second "--" is neither a flag nor a file: the run ends with 0 and reports no missing file
  // of that name. -k keeps the inputs for the second run below.
  RunResult r = run(dir, {"-k", "--", "-f", "--", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir.path("-f.kp2")));
  EXPECT_TRUE(exists(dir.path("x.kp2")));
  EXPECT_TRUE(exists(dir.path("-f")));
  // -f after "--" was no flag: existing outputs are still refused.
  RunResult again = run(dir, {"--", "x", "-f"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "kpak2: Output file x.kp2 already exists.\n"
            "kpak2: Output file -f.kp2 already exists.\n");
}

TEST(cliOptions, LoneDashIsNeitherFlagNorFileName) {
  RunDir dir;
  writeFile(dir.path("f"), "data");
  // The dash is skipped: the run neither reads standard input nor complains about a missing file,
  // and "f" is compressed as usual.
  RunResult r = run(dir, {"-", "f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir.path("f.kp2")));
}

TEST(cliOptions, ProgramNameChoosesTheOperation) {
  const std::string plain = "alias test data\n";
  const std::string packed = compressed(plain);
  struct Case {
    std::string argv0;
    std::vector<std::string> args;
    const std::string *stdinContent;  // null: no standard input
    std::string wantFile;             // file that must exist afterwards
    std::string wantStdout;
  };
  // Directories in the invoked name are ignored and capitals are accepted. With the cat names,
  // p.kp2 must survive, as the result goes to standard output. The last two rows show -z replacing
  // the implied decompression, while kpcat still writes to standard output.
  const Case cases[] = {
      {"unkpak2", {"p.kp2"}, nullptr, "p", ""},
      {"/usr/local/bin/unkpak2", {"p.kp2"}, nullptr, "p", ""},
      {"UNKPAK2", {"p.kp2"}, nullptr, "p", ""},
      {"kpcat", {"p.kp2"}, nullptr, "p.kp2", plain},
      {"PCAT", {"p.kp2"}, nullptr, "p.kp2", plain},
      {"kp2cat", {}, &packed, "p.kp2", plain},
      {"kpcat", {"-z"}, &plain, "p.kp2", packed},
      {"unkpak2", {"-z", "-k", "p.in"}, nullptr, "p.in.kp2", ""},
  };
  for (const Case &c : cases) {
    RunDir dir;
    writeFile(dir.path("p.kp2"), packed);
    writeFile(dir.path("p.in"), plain);
    RunOptions opts;
    opts.argv0 = c.argv0;
    opts.args = c.args;
    if (c.stdinContent != nullptr) {
      writeFile(dir.path("stdin"), *c.stdinContent);
      opts.stdinFile = "stdin";
    }
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 0) << c.argv0 << ": " << r.err;
    EXPECT_TRUE(exists(dir.path(c.wantFile))) << c.argv0;
    EXPECT_EQ(r.out, c.wantStdout) << c.argv0;
  }
}

TEST(cliOptions, InstalledAliasesAreLinksToTheProgram) {
  const std::string plain = "linked alias data\n";
  RunDir dir;
  writeFile(dir.path("p.kp2"), compressed(plain));
  RunOptions cat;
  // Runs the installed links themselves instead of passing another name to the main program. kpcat
  // has to go first because it leaves p.kp2 in place, while unkpak2 removes it after
  // decompressing.
  cat.exe = kpak2Dir() + "/kpcat";
  cat.argv0 = cat.exe;
  cat.args = {"p.kp2"};
  RunResult r = run(dir, cat);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain);

  RunOptions un;
  un.exe = kpak2Dir() + "/unkpak2";
  un.argv0 = un.exe;
  un.args = {"p.kp2"};
  r = run(dir, un);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.path("p")), plain);
  EXPECT_FALSE(exists(dir.path("p.kp2")));
}

TEST(cliOptions, MessagesCarryTheInvokedNameWithoutDirectories) {
  RunDir dir;
  RunOptions opts;
  opts.argv0 = "/opt/tools/mypack";
  opts.args = {"missing"};
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 1);
  // The prefix is the last part of argv0, even for a name that is no known alias; such a name
  // leaves the default operation, compression.
  EXPECT_EQ(r.err, "mypack: Can't open input file missing: No such file or directory.\n");
}

TEST(cliOptions, QuietTestFailureLeavesExitZero) {
  RunDir dir;
  writeFile(dir.path("bad.kp2"), "not compressed at all");
  RunResult loud = run(dir, {"-t", "bad.kp2"});
  EXPECT_EQ(loud.status, 2);
  EXPECT_EQ(loud.err,
            "kpak2: bad.kp2: bad magic number (file not created by kpak2)\n"
            "\n"
            "You can use the `kpak2recover' program to attempt to recover\n"
            "data from undamaged sections of corrupted files.\n\n");
  // -q drops the recovery advice and turns the status from 2 to 0, but the reason itself is still
  // printed. A script that uses -tq has to look at standard error, not at the exit status.
  RunResult quiet = run(dir, {"-tq", "bad.kp2"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "kpak2: bad.kp2: bad magic number (file not created by kpak2)\n");
}

}  // namespace
