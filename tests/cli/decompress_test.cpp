// Decompressing and testing: names, concatenated streams, trailing data,
// files that are not compressed, and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

using namespace clitest;

namespace {

// Advice that follows a data error or an unexpected end while decompressing. Testing ends with the
// shorter kRecoveryNote instead, which does not suggest -tvv to someone already testing.
const std::string kCadvise =
    "\nIt is possible that the compressed file(s) have become corrupted.\n"
    "You can use the -tvv option to test integrity of such files.\n\n"
    "You can use the `kpak2recover' program to attempt to recover\n"
    "data from undamaged sections of corrupted files.\n\n";

const std::string kRecoveryNote =
    "\nYou can use the `kpak2recover' program to attempt to recover\n"
    "data from undamaged sections of corrupted files.\n\n";

// Damaged compressed files, made from real data.
struct Damaged {
  std::string data;       // the original
  std::string packed;     // intact, several blocks
  std::string truncated;  // cut in the middle
  std::string badCrc;     // first block's stored CRC changed
};

// Reads and compresses the corpus file on the first call only and hands the same constant object
// to every later caller. It needs the corpus, so a test must get past KP2_SKIP_WITHOUT_CORPUS
// before calling it.
const Damaged &damaged() {
  static const Damaged d = [] {
    Damaged x;
    x.data = corpusFile("canterbury/lcet10.txt");
    x.packed = compressed(x.data, "-1");
    x.truncated = x.packed.substr(0, x.packed.size() / 2);
    // Only the stored CRC changes, not the coded data, so the block still decodes and the damage
    // shows up as a checksum mismatch.
    x.badCrc = x.packed;
    // Header (4 bytes) and block magic (6 bytes) come first.
    x.badCrc[10] = static_cast<char>(x.badCrc[10] ^ 0x01);
    return x;
  }();
  return d;
}

TEST(cliDecompress, SuffixRulesGiveTheOutputName) {
  struct Case {
    std::string in;
    std::string out;
    std::vector<std::string> flags;
    std::string err;
  };
  // Just the last suffix counts, so a.kp2.kp becomes a.kp2, and case matters, so a.KP2 is an
  // unknown name. Unknown names get .out appended along with a note, which -q silences without
  // changing the name chosen.
  const Case cases[] = {
      {"a.kp2", "a", {}, ""},
      {"a.kp", "a", {}, ""},
      {"a.tkp2", "a.tar", {}, ""},
      {"a.tkp", "a.tar", {}, ""},
      {"a.kp2.kp", "a.kp2", {}, ""},
      {"a.dat", "a.dat.out", {}, "kpak2: Can't guess original name for a.dat -- using a.dat.out\n"},
      {"a.KP2", "a.KP2.out", {}, "kpak2: Can't guess original name for a.KP2 -- using a.KP2.out\n"},
      {"a.dat", "a.dat.out", {"-q"}, ""},
  };
  const std::string data = "suffix rules\n";
  const std::string packed = compressed(data);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    RunDir dir;
    writeFile(dir.path(c.in), packed);
    std::vector<std::string> args = c.flags;
    // Puts -d ahead of the case's own flags; the last row becomes -d -q a.dat.
    args.insert(args.begin(), "-d");
    args.push_back(c.in);
    RunResult r = run(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir.path(c.out)), data);
    // The input is removed even when the output name had to be made up.
    EXPECT_FALSE(exists(dir.path(c.in)));
  }
}

TEST(cliDecompress, StandardInputAndStandardOutput) {
  RunDir dir;
  const std::string data = textData(300000);
  writeFile(dir.path("x.kp2"), compressed(data));
  RunOptions fromStdin;
  fromStdin.args = {"-d"};
  fromStdin.stdinFile = "x.kp2";
  RunResult r = run(dir, fromStdin);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, data);

  // The same file can be named twice because -c leaves it in place after the first pass.
  r = run(dir, {"-dc", "x.kp2", "x.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, data + data);
  EXPECT_TRUE(exists(dir.path("x.kp2")));

  // The runs so far wrote to standard output only, so x does not exist yet and nothing stands in
  // the way of creating it. The result with -s must be the same bytes.
  r = run(dir, {"-ds", "x.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.path("x")), data);
}

TEST(cliDecompress, RefusalsLetTheNextFileBeProcessed) {
  const std::string packed = compressed("refusals\n");
  struct Case {
    std::string label;
    std::function<void(const RunDir &)> setup;
    std::string name;
    // The whole expected standard error; the good file that follows must add nothing to it.
    std::string message;
  };
  const Case cases[] = {
      {"missing", [](const RunDir &) {}, "no.kp2",
       "kpak2: Can't open input file no.kp2: No such file or directory.\n"},
      {"directory", [](const RunDir &d) { mkdir(d.path("d.kp2").c_str(), 0755); }, "d.kp2",
       "kpak2: Input file d.kp2 is a directory.\n"},
      {"symlink",
       [&](const RunDir &d) {
         // The target is a valid stream, so the link itself is the only ground for refusal.
         writeFile(d.path("t.kp2"), packed);
         symlink("t.kp2", d.path("l.kp2").c_str());
       },
       "l.kp2", "kpak2: Input file l.kp2 is not a normal file.\n"},
      {"output exists",
       [&](const RunDir &d) {
         writeFile(d.path("e.kp2"), packed);
         // The output name is e.kp2 without its suffix, which makes this file the obstacle; its
         // contents are checked after the run.
         writeFile(d.path("e"), "keep me");
       },
       "e.kp2", "kpak2: Output file e already exists.\n"},
      {"hard link",
       [&](const RunDir &d) {
         writeFile(d.path("h.kp2"), packed);
         link(d.path("h.kp2").c_str(), d.path("h2.kp2").c_str());
       },
       "h.kp2", "kpak2: Input file h.kp2 has 1 other link.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    c.setup(dir);
    writeFile(dir.path("good.kp2"), packed);
    RunResult r = run(dir, {"-d", c.name, "good.kp2"});
    // One refusal sets the status to 1 although the file after it decompresses.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(readFile(dir.path("good")), "refusals\n");
    if (c.label == "output exists") {
      EXPECT_EQ(readFile(dir.path("e")), "keep me");
    }
  }
}

TEST(cliDecompress, ConcatenatedStreamsDecodeToTheirConcatenation) {
  KP2_SKIP_WITHOUT_CORPUS("");
  RunDir dir;
  const std::string a = textData(150000, 1);
  const std::string b = corpusFile("artificial/alphabet.txt");
  // The empty stream in the middle adds no output and must not be taken for the end of the file.
  // The outer streams use different levels, so the settings of one must not carry over to the
  // next.
  writeFile(dir.path("ab.kp2"), compressed(a, "-1") + compressed("") + compressed(b, "-3"));
  // Testing comes first because it leaves the file in place, whereas -d removes it.
  RunResult t = run(dir, {"-tv", "ab.kp2"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.err, "  ab.kp2:  ok\n");
  RunResult r = run(dir, {"-d", "ab.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.path("ab")), a + b);
}

TEST(cliDecompress, TrailingGarbageIsNotedAndIgnored) {
  const std::string data = textData(20000);
  // The extra bytes do not begin like a stream header, so they cannot be taken for another stream.
  const std::string file = compressed(data) + "this is no stream header";
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // -f changes nothing here: it copies a file that is not compressed at all, but bytes after a
  // valid stream are still dropped. With -v the name is printed before decoding starts, so the
  // note begins on a new line and "done" follows it.
  const Case cases[] = {
      {{}, "\nkpak2: g.kp2: trailing garbage after EOF ignored\n"},
      {{"-f"}, "\nkpak2: g.kp2: trailing garbage after EOF ignored\n"},
      {{"-q"}, ""},
      {{"-v"}, "  g.kp2:   \nkpak2: g.kp2: trailing garbage after EOF ignored\ndone\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    RunDir dir;
    writeFile(dir.path("g.kp2"), file);
    chmod(dir.path("g.kp2").c_str(), 0640);
    std::vector<std::string> args = c.flags;
    args.insert(args.begin(), "-d");
    args.push_back("g.kp2");
    RunResult r = run(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir.path("g")), data);
    EXPECT_FALSE(exists(dir.path("g.kp2")));
    // The output is finished like any other, permissions included.
    EXPECT_EQ(fileMode(dir.path("g")), 0640u);
  }
}

TEST(cliDecompress, TrailingGarbageInTestMode) {
  RunDir dir;
  writeFile(dir.path("g.kp2"), compressed("abc") + "garbage");
  RunResult r = run(dir, {"-t", "g.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kpak2: g.kp2: trailing garbage after EOF ignored\n");
  r = run(dir, {"-tv", "g.kp2"});
  EXPECT_EQ(r.status, 0);
  // With -v the name is already on the line, so the note completes it without repeating the
  // program and file name, and the verdict follows on its own line.
  EXPECT_EQ(r.err, "  g.kp2:   trailing garbage after EOF ignored\nok\n");
  // The prefix stands alone with -q: the note that completes it is quiet.
  r = run(dir, {"-tq", "g.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kpak2: g.kp2: ");
  EXPECT_TRUE(exists(dir.path("g.kp2")));
}

TEST(cliDecompress, FileThatIsNotCompressedIsReportedAndKept) {
  RunDir dir;
  writeFile(dir.path("plain.kp2"), "just some text, not compressed\n");
  writeFile(dir.path("good.kp2"), compressed("good\n"));
  RunResult r = run(dir, {"-d", "plain.kp2", "good.kp2"});
  // The status is 2, as for damaged data, but here the run goes on and good.kp2 is still
  // decompressed.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kpak2: plain.kp2 is not a kpak2 file.\n");
  EXPECT_TRUE(exists(dir.path("plain.kp2")));
  EXPECT_FALSE(exists(dir.path("plain")));
  EXPECT_EQ(readFile(dir.path("good")), "good\n");

  writeFile(dir.path("plain2.kp2"), "more text\n");
  r = run(dir, {"-dvq", "plain2.kp2"});
  EXPECT_EQ(r.status, 2);
  // -q does not silence this message. Since -v has already printed the name, only the short form
  // follows it.
  EXPECT_EQ(r.err, "  plain2.kp2: not a kpak2 file.\n");
}

TEST(cliDecompress, ForceCopiesAFileThatIsNotCompressed) {
  RunDir dir;
  const std::string text = textData(12345);
  writeFile(dir.path("plain.kp2"), text);
  RunResult r = run(dir, {"-df", "plain.kp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.path("plain")), text);
  // The copy counts as a success, so the input is removed just as after real decompression.
  EXPECT_FALSE(exists(dir.path("plain.kp2")));
}

// Data from a pipe cannot be re-read; none of it may be lost.
TEST(cliDecompress, ForceCopiesUncompressedDataFromAPipe) {
  // Three bytes are fewer than the 4-byte stream header, so the input ends while the header is
  // being checked. 4999, 5000 and 5001 lie on either side of the 5000-byte piece in which output
  // is written, and 250000 fills fifty such pieces.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{4999}, std::size_t{5000},
                           std::size_t{5001}, std::size_t{250000}}) {
    SCOPED_TRACE(size);
    RunDir dir;
    const std::string text = textData(size, 7);
    RunOptions opts;
    opts.args = {"-dcf"};
    opts.stdinData = &text;
    RunResult r = run(dir, opts);
    if (size == 0) {
      // An empty input reads as a stream that ends before its header.
      EXPECT_EQ(r.status, 2);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
  }
}

// Holds only the part common to all data errors. The lines about deleting the output and about
// files left over depend on the run, so the tests append them themselves.
std::string dataErrorText(const std::string &in, const std::string &out) {
  return "\nkpak2: Data integrity error when decompressing.\n"
         "\tInput file = " +
         in + ", output file = " + out + "\n" + kCadvise;
}

TEST(cliDecompress, DamagedDataEndsTheRunAndRemovesThePartialOutput) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Damaged &d = damaged();
  RunDir dir;
  writeFile(dir.path("a.kp2"), d.packed);
  writeFile(dir.path("bad.kp2"), d.badCrc);
  writeFile(dir.path("c.kp2"), d.packed);
  writeFile(dir.path("e.kp2"), d.packed);
  RunResult r = run(dir, {"-d", "a.kp2", "bad.kp2", "c.kp2", "e.kp2"});
  EXPECT_EQ(r.status, 2);
  // Of the four files a.kp2 is done and bad.kp2 has failed, which leaves 4 - 2 = 2 not processed,
  // c.kp2 and e.kp2.
  EXPECT_EQ(r.err, dataErrorText("bad.kp2", "bad") +
                       "kpak2: Deleting output file bad, if it exists.\n"
                       "kpak2: WARNING: some files have not been processed:\n"
                       "kpak2:    4 specified on command line, 2 not processed yet.\n\n");
  EXPECT_EQ(readFile(dir.path("a")), d.data);
  EXPECT_FALSE(exists(dir.path("bad")));
  // The damaged input must survive unchanged, as it is all there is to recover data from.
  EXPECT_EQ(readFile(dir.path("bad.kp2")), d.badCrc);
  EXPECT_FALSE(exists(dir.path("c")));
  EXPECT_TRUE(exists(dir.path("c.kp2")));
}

TEST(cliDecompress, TruncatedFileEndsTheRun) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Damaged &d = damaged();
  RunDir dir;
  writeFile(dir.path("t.kp2"), d.truncated);
  writeFile(dir.path("n.kp2"), d.packed);
  RunResult r = run(dir, {"-d", "t.kp2", "n.kp2"});
  EXPECT_EQ(r.status, 2);
  // The reason printed between head and tail is not fixed here, so only the text before and after
  // it is compared.
  const std::string head =
      "\nkpak2: Compressed file ends unexpectedly;\n\tperhaps it is corrupted?  *Possible* reason "
      "follows.\nkpak2: ";
  const std::string tail = "\tInput file = t.kp2, output file = t\n" + kCadvise +
                           "kpak2: Deleting output file t, if it exists.\n"
                           "kpak2: WARNING: some files have not been processed:\n"
                           "kpak2:    2 specified on command line, 1 not processed yet.\n\n";
  // Without this the subtraction below could wrap around for a short message, and substr would
  // throw instead of the test failing cleanly.
  ASSERT_GE(r.err.size(), head.size() + tail.size());
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_FALSE(exists(dir.path("t")));
  // The input is kept, which the quiet run below relies on as it reads the same file again.
  EXPECT_EQ(readFile(dir.path("t.kp2")), d.truncated);
  EXPECT_FALSE(exists(dir.path("n")));

  // Quiet: nothing at all is said, the status stays.
  r = run(dir, {"-dq", "t.kp2", "n.kp2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir.path("t")));
}

TEST(cliDecompress, DamageToStandardOutputKeepsTheInput) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Damaged &d = damaged();
  RunDir dir;
  writeFile(dir.path("bad.kp2"), d.badCrc);
  RunResult r = run(dir, {"-dc", "bad.kp2"});
  EXPECT_EQ(r.status, 2);
  // The output is called (stdout), and no deletion line follows because there is no output file to
  // remove. With a single operand there are no unprocessed files to count either.
  EXPECT_EQ(r.err, dataErrorText("bad.kp2", "(stdout)"));
  EXPECT_TRUE(exists(dir.path("bad.kp2")));
}

TEST(cliDecompress, RefusalThenFatalErrorExitsWithTheLarger) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Damaged &d = damaged();
  RunDir dir;
  writeFile(dir.path("bad.kp2"), d.badCrc);
  // The missing file alone would give 1 and the damaged one gives 2. -q hides messages but leaves
  // this status as it is.
  RunResult r = run(dir, {"-dq", "missing.kp2", "bad.kp2"});
  EXPECT_EQ(r.status, 2);
}

TEST(cliTest, EachFailureIsOneLineAndTheRunGoesOn) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const Damaged &d = damaged();
  RunDir dir;
  writeFile(dir.path("good.kp2"), d.packed);
  writeFile(dir.path("crc.kp2"), d.badCrc);
  writeFile(dir.path("cut.kp2"), d.truncated);
  writeFile(dir.path("plain"), "plain text");
  writeFile(dir.path("last.kp2"), d.packed);
  const std::vector<std::string> files = {"good.kp2", "crc.kp2", "cut.kp2", "plain", "last.kp2"};
  // Without -v only the failures are named, in the order of the operands; the two intact files
  // print nothing.
  const std::string lines =
      "kpak2: crc.kp2: data integrity (CRC) error in data\n"
      "kpak2: cut.kp2: file ends unexpectedly\n"
      "kpak2: plain: bad magic number (file not created by kpak2)\n";

  std::vector<std::string> args{"-t"};
  args.insert(args.end(), files.begin(), files.end());
  RunResult r = run(dir, args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, lines + kRecoveryNote);

  args[0] = "-tq";
  r = run(dir, args);
  // With -q the failure lines are still printed, but the closing note is dropped and the status is
  // 0, so a caller cannot tell from the status that files failed.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, lines);

  args[0] = "-tv";
  r = run(dir, args);
  EXPECT_EQ(r.status, 2);
  // Names are padded to the longest, good.kp2 with 8 characters, so plain is followed by three
  // more spaces than it is. last.kp2 still gets its verdict after three failures.
  EXPECT_EQ(r.err,
            "  good.kp2: ok\n"
            "  crc.kp2:  data integrity (CRC) error in data\n"
            "  cut.kp2:  file ends unexpectedly\n"
            "  plain:    bad magic number (file not created by kpak2)\n"
            "  last.kp2: ok\n" +
                kRecoveryNote);
  // Testing never removes or creates anything.
  for (const auto &f : files) EXPECT_TRUE(exists(dir.path(f))) << f;
  EXPECT_FALSE(exists(dir.path("good")));
}

TEST(cliTest, RefusalsAndStandardInput) {
  RunDir dir;
  mkdir(dir.path("d").c_str(), 0755);
  writeFile(dir.path("s.kp2"), compressed("stdin test"));
  RunResult r = run(dir, {"-t", "missing", "d"});
  EXPECT_EQ(r.status, 1);
  // The wording for a missing file is "Can't open input", without the word "file" that compressing
  // and decompressing use.
  EXPECT_EQ(r.err,
            "kpak2: Can't open input missing: No such file or directory.\n"
            "kpak2: Input file d is a directory.\n");
  RunOptions opts;
  opts.args = {"-tv"};
  opts.stdinFile = "s.kp2";
  r = run(dir, opts);
  EXPECT_EQ(r.status, 0);
  // Standard input is tested under the name (stdin), and its verdict goes to standard error like
  // that of a named file.
  EXPECT_EQ(r.err, "  (stdin): ok\n");
}

}  // namespace
