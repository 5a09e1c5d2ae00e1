// Compressing files and standard input: results, refusals, metadata,
// names and the statistics line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "harness.h"

using namespace clitest;

namespace {

// Runs the tool with -d in a directory of its own, with the packed bytes on standard input, so the
// calling test's files play no part. The status is checked with EXPECT because ASSERT needs a void
// function; after a bad status the output is still returned and compared by the caller.
std::string decompressed(const std::string &packed) {
  RunDir dir;
  writeFile(dir.path("in"), packed);
  RunOptions opts;
  opts.args = {"-d"};
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(cliCompress, FileIsReplacedByItsCompressedForm) {
  KP2_SKIP_WITHOUT_CORPUS("");
  RunDir dir;
  const std::string data = corpusFile("canterbury/alice29.txt");
  writeFile(dir.path("alice"), data);
  RunResult r = run(dir, {"alice"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir.path("alice")));
  EXPECT_EQ(decompressed(readFile(dir.path("alice.kp2"))), data);
}

TEST(cliCompress, KeepAndStdoutLeaveTheInput) {
  RunDir dir;
  const std::string data = textData(250000);
  writeFile(dir.path("a"), data);
  writeFile(dir.path("b"), data);
  RunResult keep = run(dir, {"-k", "a"});
  EXPECT_EQ(keep.status, 0);
  EXPECT_EQ(readFile(dir.path("a")), data);
  EXPECT_EQ(decompressed(readFile(dir.path("a.kp2"))), data);

  // a.kp2 is still there from the run above, yet status 0 is expected: with -c an existing output
  // name is no reason to refuse. Naming b first also shows that no b.kp2 appears beside it.
  RunResult toStdout = run(dir, {"-c", "b", "a"});
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(exists(dir.path("b")));
  EXPECT_FALSE(exists(dir.path("b.kp2")));
  // Two streams back to back, one per file.
  EXPECT_EQ(decompressed(toStdout.out), data + data);
}

TEST(cliCompress, StandardInputToStandardOutput) {
  KP2_SKIP_WITHOUT_CORPUS("");
  RunDir dir;
  const std::string data = corpusFile("artificial/aaa.txt");
  writeFile(dir.path("in"), data);
  RunOptions opts;
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(decompressed(r.out), data);
  // The tool gets this input only as an open descriptor, so unlike a named file it must still
  // exist afterwards.
  EXPECT_TRUE(exists(dir.path("in")));
}

// A regular file is read through a larger buffer than a pipe: the same bytes
// come out whichever way the input arrives, for an input that crosses that
// buffer several times and ends part way into it and into a piece.
TEST(cliCompress, AFileStandardInputFromAFileAndAPipeGiveTheSameBytes) {
  RunDir dir;
  // 1700000 + 300007 + 1400003 gives 3400010 bytes, with one long run of a single byte between two
  // stretches of text.
  std::string data = textData(1700000) + std::string(300007, 'r') + textData(1400003);
  writeFile(dir.path("in"), data);
  RunResult named = run(dir, {"-1", "-c", "in"});
  ASSERT_EQ(named.status, 0) << named.err;
  RunOptions redirected;
  redirected.args = {"-1"};
  redirected.stdinFile = "in";
  RunResult fromFile = run(dir, redirected);
  RunOptions piped;
  piped.args = {"-1"};
  // The options hold a pointer to data, so the string must stay alive and unchanged until the run
  // is over.
  piped.stdinData = &data;
  RunResult fromPipe = run(dir, piped);
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both multi-megabyte
  // strings.
  EXPECT_TRUE(fromFile.out == named.out);
  EXPECT_TRUE(fromPipe.out == named.out);
  RunResult kept = run(dir, {"-1", "-k", "in"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(readFile(dir.path("in.kp2")) == named.out);
  EXPECT_TRUE(decompressed(named.out) == data);
}

TEST(cliCompress, EmptyInputGivesAnEmptyStream) {
  RunDir dir;
  writeFile(dir.path("empty"), "");
  RunResult r = run(dir, {"-v", "empty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "  empty:    no data compressed.\n");
  // With no data there is no block: 4 header bytes, the 6-byte end magic and a 4-byte zero CRC
  // make 14. The length must be given because the string constructor would otherwise stop at the
  // first zero byte, after 10.
  EXPECT_EQ(readFile(dir.path("empty.kp2")),
            std::string("KPh9\x17\x72\x45\x38\x50\x90\0\0\0\0", 14));
}

std::string statsLine(long in, long out) {
  char buf[200];
  double din = static_cast<double>(in);
  double dout = static_cast<double>(out);
  std::snprintf(buf, sizeof buf, "%6.3f:1, %6.3f bits/byte, %5.2f%% saved, %ld in, %ld out.\n",
                din / dout, dout * 8.0 / din, (1.0 - dout / din) * 100.0, in, out);
  return buf;
}

TEST(cliCompress, VerboseLineMatchesTheByteCounts) {
  KP2_SKIP_WITHOUT_CORPUS("");
  RunDir dir;
  const std::string text = corpusFile("canterbury/alice29.txt");
  const std::string noise = randomData(20000);
  // The names have 2 and 12 characters, so the line for ab is expected to carry 12 - 2 = 10 extra
  // spaces after its colon.
  writeFile(dir.path("ab"), text);
  writeFile(dir.path("abcdefghijkl"), noise);
  RunResult r = run(dir, {"-v", "-k", "ab", "abcdefghijkl"});
  ASSERT_EQ(r.status, 0) << r.err;
  long textOut = fileSize(dir.path("ab.kp2"));
  long noiseOut = fileSize(dir.path("abcdefghijkl.kp2"));
  // Names are padded to the longest name given; incompressible data shows
  // a negative saving.
  EXPECT_EQ(r.err, "  ab: " + std::string(10, ' ') +
                       statsLine(static_cast<long>(text.size()), textOut) +
                       "  abcdefghijkl: " + statsLine(static_cast<long>(noise.size()), noiseOut));
  EXPECT_NE(r.err.find("% saved"), std::string::npos);
  // Noise has to grow for its saving to be negative: 20000 bytes in and 20100 out, for example,
  // would print -0.50%.
  EXPECT_GT(noiseOut, static_cast<long>(noise.size()));
}

TEST(cliCompress, VerboseStandardInput) {
  RunDir dir;
  const std::string data = textData(5000);
  writeFile(dir.path("in"), data);
  RunOptions opts;
  opts.args = {"-v"};
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  ASSERT_EQ(r.status, 0);
  // The statistics go to standard error, so r.out holds nothing but the compressed stream and its
  // size is the expected out count. A single input needs no padding.
  EXPECT_EQ(r.err, "  (stdin): " + statsLine(5000, static_cast<long>(r.out.size())));
}

// One refused file and one good file after it: the refusal is reported,
// the good file is still compressed, and the run exits with 1.
struct Refusal {
  std::string label;
  // Prepares a fresh directory just before the run.
  std::function<void(const RunDir &)> setup;
  std::vector<std::string> flags;
  // Passed on the command line after the flags; the output to watch is this name with .kp2
  // appended, even when it already has a suffix (x.kp2 gives x.kp2.kp2).
  std::string name;
  // The whole of standard error, compared exactly. Empty means the file is refused silently,
  // though the status must still be 1.
  std::string message;
};

TEST(cliCompress, RefusalsLetTheNextFileBeProcessed) {
  // The inner lambda captures name by value because it runs later, in the loop below, when the
  // string passed in here may no longer exist.
  auto file = [](const std::string &name) {
    return [name](const RunDir &d) { writeFile(d.path(name), "refused data"); };
  };
  // The quiet variants fix what -q hides: the suffix and not-a-normal-file messages disappear,
  // while a missing file and a directory are still reported.
  const Refusal cases[] = {
      {"missing",
       [](const RunDir &) {},
       {},
       "nosuch",
       "kpak2: Can't open input file nosuch: No such file or directory.\n"},
      {"missing quiet",
       [](const RunDir &) {},
       {"-q"},
       "nosuch",
       "kpak2: Can't open input file nosuch: No such file or directory.\n"},
      {"suffix .kp2",
       file("x.kp2"),
       {},
       "x.kp2",
       "kpak2: Input file x.kp2 already has .kp2 suffix.\n"},
      {"suffix .kp", file("x.kp"), {}, "x.kp", "kpak2: Input file x.kp already has .kp suffix.\n"},
      {"suffix .tkp2",
       file("x.tkp2"),
       {},
       "x.tkp2",
       "kpak2: Input file x.tkp2 already has .tkp2 suffix.\n"},
      {"suffix .tkp",
       file("x.tkp"),
       {},
       "x.tkp",
       "kpak2: Input file x.tkp already has .tkp suffix.\n"},
      {"suffix quiet", file("x.kp"), {"-q"}, "x.kp", ""},
      {"directory",
       [](const RunDir &d) { mkdir(d.path("dir").c_str(), 0755); },
       {},
       "dir",
       "kpak2: Input file dir is a directory.\n"},
      {"directory quiet",
       [](const RunDir &d) { mkdir(d.path("dir").c_str(), 0755); },
       {"-q"},
       "dir",
       "kpak2: Input file dir is a directory.\n"},
      {"symlink",
       [](const RunDir &d) {
         writeFile(d.path("target"), "t");
         // The link text is relative, so it resolves beside the link wherever the directory lies.
         symlink("target", d.path("link").c_str());
       },
       {},
       "link",
       "kpak2: Input file link is not a normal file.\n"},
      {"symlink quiet",
       [](const RunDir &d) {
         writeFile(d.path("target"), "t");
         symlink("target", d.path("link").c_str());
       },
       {"-q"},
       "link",
       ""},
      {"fifo",
       [](const RunDir &d) { mkfifo(d.path("fifo").c_str(), 0644); },
       {},
       "fifo",
       "kpak2: Input file fifo is not a normal file.\n"},
      {"output exists",
       [](const RunDir &d) {
         writeFile(d.path("e"), "e");
         // This content must still be there after the run.
         writeFile(d.path("e.kp2"), "old");
       },
       {},
       "e",
       "kpak2: Output file e.kp2 already exists.\n"},
      {"output is a dangling link",
       [](const RunDir &d) {
         writeFile(d.path("e"), "e");
         // Following this link finds no file, so the plain already-exists message does not apply;
         // creating the output is what fails, because the name itself is taken.
         symlink("nowhere", d.path("e.kp2").c_str());
       },
       {},
       "e",
       "kpak2: Can't create output file e.kp2: File exists.\n"},
      {"one other link",
       [](const RunDir &d) {
         writeFile(d.path("h"), "h");
         link(d.path("h").c_str(), d.path("h2").c_str());
       },
       {},
       "h",
       "kpak2: Input file h has 1 other link.\n"},
      {"two other links",
       [](const RunDir &d) {
         writeFile(d.path("h"), "h");
         link(d.path("h").c_str(), d.path("h2").c_str());
         // Three names in total, so two others; the case above has one other and expects the
         // singular wording.
         link(d.path("h").c_str(), d.path("h3").c_str());
       },
       {},
       "h",
       "kpak2: Input file h has 2 other links.\n"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    c.setup(dir);
    writeFile(dir.path("good"), "good data");
    const std::string output = dir.path(c.name + ".kp2");
    // Recorded before the run for comparison afterwards. lexists looks at the name itself, so the
    // dangling link counts as present.
    const bool outputBefore = lexists(output);
    const std::string outputContent = readFile(output);
    std::vector<std::string> args = c.flags;
    args.push_back(c.name);
    // The good file comes second, so its output proves that the run went on after the refusal.
    args.push_back("good");
    RunResult r = run(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(exists(dir.path("good.kp2")));
    EXPECT_FALSE(exists(dir.path("good")));
    // The refused file's output is neither created nor changed.
    EXPECT_EQ(lexists(output), outputBefore);
    EXPECT_EQ(readFile(output), outputContent);
  }
}

// The three inputs repeat situations refused above: a symbolic link, a file with another hard link
// and an output that exists. With -f each must succeed in a single run, without a message.
TEST(cliCompress, ForceAcceptsLinksAndReplacesOutputs) {
  RunDir dir;
  writeFile(dir.path("target"), "target data");
  symlink("target", dir.path("link").c_str());
  writeFile(dir.path("h"), "linked data");
  link(dir.path("h").c_str(), dir.path("h2").c_str());
  writeFile(dir.path("e"), "fresh data");
  writeFile(dir.path("e.kp2"), "stale");
  RunResult r = run(dir, {"-f", "link", "h", "e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The link name goes, its target stays.
  EXPECT_FALSE(lexists(dir.path("link")));
  EXPECT_EQ(readFile(dir.path("target")), "target data");
  EXPECT_EQ(decompressed(readFile(dir.path("link.kp2"))), "target data");
  // The other name of the hard-linked file keeps the data.
  EXPECT_FALSE(exists(dir.path("h")));
  EXPECT_EQ(readFile(dir.path("h2")), "linked data");
  EXPECT_EQ(decompressed(readFile(dir.path("h.kp2"))), "linked data");
  EXPECT_EQ(decompressed(readFile(dir.path("e.kp2"))), "fresh data");
}

// A path of exactly `length` characters below work/, made of directories.
std::string longPath(const RunDir &dir, std::size_t length) {
  std::string rel;
  // Each round adds 199 letters and a slash, and only while more than 200 characters remain, so
  // the unsigned subtraction cannot wrap and at least one is left for the file name. For 1024,
  // five rounds give 1000 characters and the name gets 24. Short components also stay below the
  // usual 255-byte limit, even with .kp2 added.
  while (length - rel.size() > 200) {
    rel += std::string(199, 'd') + "/";
    mkdir(dir.path(rel).c_str(), 0755);
  }
  rel += std::string(length - rel.size(), 'f');
  return rel;
}

TEST(cliCompress, NamesOfAtMost1024CharactersAreAccepted) {
  RunDir dir;
  std::string name = longPath(dir, 1024);
  ASSERT_EQ(name.size(), 1024u);
  writeFile(dir.path(name), "long name data");
  RunResult r = run(dir, {name});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output name is 1028 characters long: the limit applies to the name given, not to the one
  // derived from it.
  EXPECT_EQ(decompressed(readFile(dir.path(name + ".kp2"))), "long name data");
}

TEST(cliCompress, LongerNamesEndTheRun) {
  RunDir dir;
  std::string name = longPath(dir, 1025);
  writeFile(dir.path(name), "long name data");
  writeFile(dir.path("first"), "first");
  writeFile(dir.path("last"), "last");
  // The position of the long name matters: first must already be compressed and last left
  // untouched, so names are checked as their turn comes and this failure stops the run, unlike the
  // refusals above.
  RunResult r = run(dir, {"first", name, "last"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kpak2: file name\n`" + name +
                       "'\nis suspiciously (more than 1024 chars) long.\n"
                       "Try using a reasonable file name instead.  Sorry! :-)\n");
  EXPECT_TRUE(exists(dir.path("first.kp2")));
  EXPECT_TRUE(exists(dir.path(name)));
  EXPECT_FALSE(exists(dir.path(name + ".kp2")));
  EXPECT_TRUE(exists(dir.path("last")));
}

TEST(cliCompress, OverlongProgramNameIsRefused) {
  RunDir dir;
  RunOptions opts;
  opts.argv0 = std::string(1025, 'k');
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.err.rfind("kpak2: file name\n`kkk", 0), 0u);
}

struct Meta {
  unsigned mode;
  uid_t uid;
  gid_t gid;
  time_t atime;
  time_t mtime;
};

// Reads the permission bits without the file type, and the times in whole seconds, so the
// fractions set by setMeta do not disturb comparisons.
Meta metaOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_atime,
          st.st_mtime};
}

void setMeta(const std::string &path, const Meta &m) {
  ASSERT_EQ(chmod(path.c_str(), m.mode), 0);
  // Giving a file to another owner takes root; other users must pass their own ids. A failed
  // ASSERT in here leaves only this helper, and the calling test carries on.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), m.uid, m.gid), 0);
  }
  // Fractions of a second that the output does not carry over.
  struct timespec t[2] = {{m.atime, 250000000}, {m.mtime, 750000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(cliCompress, OutputGetsTheInputsMetadataBothWays) {
  RunDir dir;
  const bool root = geteuid() == 0;
  // Root can use ids unlike its own, so a copied owner is told apart from a default one. The two
  // times differ so that swapping them would show.
  Meta want{0640, root ? 1234u : getuid(), root ? 5678u : getgid(), 1000000000, 1200000000};
  writeFile(dir.path("m"), textData(10000));
  // Done after writing, since a write would move the modification time.
  setMeta(dir.path("m"), want);
  RunResult r = run(dir, {"m"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Taken before anything reads the output, because a read may move its access time.
  Meta got = metaOf(dir.path("m.kp2"));
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.uid, want.uid);
  EXPECT_EQ(got.gid, want.gid);
  EXPECT_EQ(got.atime, want.atime);
  EXPECT_EQ(got.mtime, want.mtime);

  // Mode and times differ from the first set, so the restored file must get them from m.kp2. The
  // first run removed m, which leaves the name free for -d.
  Meta packed{0604, want.uid, want.gid, 1100000000, 1300000000};
  setMeta(dir.path("m.kp2"), packed);
  r = run(dir, {"-d", "m.kp2"});
  ASSERT_EQ(r.status, 0) << r.err;
  got = metaOf(dir.path("m"));
  EXPECT_EQ(got.mode, packed.mode);
  EXPECT_EQ(got.uid, packed.uid);
  EXPECT_EQ(got.atime, packed.atime);
  EXPECT_EQ(got.mtime, packed.mtime);
}

TEST(cliCompress, OutputIsPrivateWhileBeingWritten) {
  RunDir dir;
  // Large enough that compression should still be running when the mode is looked at.
  writeFile(dir.path("big"), textData(12 * 1000 * 1000));
  // Set explicitly, as the umask may have narrowed the mode at creation.
  chmod(dir.path("big").c_str(), 0666);
  RunOptions opts;
  opts.args = {"-k", "big"};
  Child child(dir, opts);
  bool seen = waitUntil([&] { return fileSize(dir.path("big.kp2")) > 0; });
  unsigned modeWhileWriting = fileMode(dir.path("big.kp2"));
  // The child is waited for before the ASSERT on seen, which would otherwise leave the test with
  // it still running.
  RunResult r = child.wait();
  ASSERT_TRUE(seen);
  EXPECT_EQ(r.status, 0) << r.err;
  // Looked at while the first blocks are written: nobody else may read it
  // yet; it gets the input's bits only when it is complete.
  EXPECT_EQ(modeWhileWriting, 0600u);
  EXPECT_EQ(fileMode(dir.path("big.kp2")), 0666u);
}

}  // namespace
