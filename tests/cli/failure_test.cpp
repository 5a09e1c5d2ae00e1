// Failure paths lose no data: full devices, interrupting signals, crashes
// and inputs that vanish while they are being compressed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "harness.h"

using namespace clitest;

namespace {

// Text expected from the moment an interrupt is caught; each test appends the cleanup messages its
// own case calls for.
const std::string kInterrupted = "\nkpak2: Control-C or similar caught, quitting.\n";

// Whole standard error expected after an I/O failure. The comparisons are exact, so `in` and `out`
// must be spelled as the program prints them, with "(stdin)" or "(stdout)" for a stream. The
// reason is the system's error text in English, which holds because Child sets LC_ALL to C.
std::string ioErrorText(const std::string &in, const std::string &out, const std::string &reason) {
  return "\nkpak2: I/O or other error, bailing out.  Possible reason follows.\n"
         "kpak2: " +
         reason + "\n\tInput file = " + in + ", output file = " + out + "\n";
}

// Works on a copy in a directory of its own and goes through standard input and output, so the
// compressed file under test and its neighbours stay as they were. A failed run is reported here,
// but whatever was written is still returned for the caller to compare.
std::string decompressedFile(const std::string &path) {
  RunDir dir;
  writeFile(dir.path("in"), readFile(path));
  RunOptions opts;
  opts.args = {"-d"};
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

RunOptions withArgs(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  return opts;
}

// True while process `pid` has the file `path` open.
bool hasOpen(pid_t pid, const std::string &path) {
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(fdDir.c_str());
  // A process that has gone away counts as not having the file open, so a caller that polls gets
  // false instead of an error.
  if (d == nullptr) return false;
  bool found = false;
  char target[4096];
  while (dirent *e = readdir(d)) {
    std::string link = fdDir + "/" + e->d_name;
    // The entries "." and ".." are directories, not links, so readlink fails on them with -1 and
    // they drop out below.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero, so the string is built from the returned length. The
    // kernel reports absolute, resolved paths, so `path` has to be one too, even if the program
    // opened the file by a relative name.
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

TEST(cliFailure, FullDeviceThroughStandardOutput) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const std::string data = corpusFile("canterbury/alice29.txt");
  const std::string packed = compressed(data);
  struct Case {
    std::vector<std::string> args;
    bool fromStdin;
    std::string in;
  };
  // Both directions, each with a named file and with standard input; `in` is the name the error
  // message must show.
  const Case cases[] = {
      {{"-c", "f"}, false, "f"},
      {{}, true, "(stdin)"},
      {{"-dc", "f.kp2"}, false, "f.kp2"},
      {{"-d"}, true, "(stdin)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunDir dir;
    writeFile(dir.path("f"), data);
    writeFile(dir.path("f.kp2"), packed);
    RunOptions opts;
    opts.args = c.args;
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the error arises
    // during output and not at startup. Since the path is set, Child captures no standard output.
    opts.stdoutPath = "/dev/full";
    // Of the two cases fed from standard input, the one without arguments compresses and needs the
    // plain file, while "-d" needs the packed one.
    if (c.fromStdin) opts.stdinFile = c.args.empty() ? "f" : "f.kp2";
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ioErrorText(c.in, "(stdout)", "No space left on device"));
    // Both files are checked in each case, because a failed write to standard output must cost
    // neither the input nor its sibling.
    EXPECT_EQ(readFile(dir.path("f")), data);
    EXPECT_EQ(readFile(dir.path("f.kp2")), packed);
  }
}

// A small file system of its own, so that it can be filled up.
class SmallFileSystem {
 public:
  // Mounting usually needs privileges, so failure is an expected result here: the object is still
  // built, mounted() is false and why() holds the system's reason for the skip message.
  SmallFileSystem(const std::string &where, const char *size) : where_(where) {
    mkdir(where.c_str(), 0755);
    std::string options = std::string("size=") + size;
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      // errno has to be read before any other library call can overwrite it.
      why_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    // A lazy unmount takes the mount out of the tree even if something still holds a file in it,
    // where a plain one would fail as busy.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string why_;
};

TEST(cliFailure, FillingFileSystemRemovesTheOutputAndKeepsTheInput) {
  RunDir dir;
  // Declared after `dir` so that it is destroyed first: the mount must be gone before the
  // directory holding it is cleaned up.
  SmallFileSystem small(dir.path("small"), "512k");
  if (!small.mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << small.why()
                 << "); the full-device case is covered through /dev/full only";
  }
  // Compressing: incompressible input takes more than half of the space.
  const std::string noise = randomData(300000);
  // The limit is 512 * 1024 = 524288 bytes. With 300000 taken by the input, about 224000 remain,
  // too few for output that is about as large as the input.
  writeFile(dir.path("small/r"), noise);
  RunResult r = run(dir, {"small/r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ioErrorText("small/r", "small/r.kp2", "No space left on device") +
                       "kpak2: Deleting output file small/r.kp2, if it exists.\n");
  EXPECT_EQ(readFile(dir.path("small/r")), noise);
  EXPECT_FALSE(exists(dir.path("small/r.kp2")));
  // Gives the space back, so that the second half starts with an empty file system.
  unlink(dir.path("small/r").c_str());

  // Decompressing: the data is far larger than its compressed form.
  const std::string text = textData(2000000);
  // Made in a separate directory outside the small file system. The packed form has to fit into
  // the 524288 bytes for the test to get going, while the 2000000 bytes of text cannot.
  const std::string packed = compressed(text);
  writeFile(dir.path("small/t.kp2"), packed);
  r = run(dir, {"-d", "small/t.kp2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ioErrorText("small/t.kp2", "small/t", "No space left on device") +
                       "kpak2: Deleting output file small/t, if it exists.\n");
  EXPECT_EQ(readFile(dir.path("small/t.kp2")), packed);
  EXPECT_FALSE(exists(dir.path("small/t")));
}

// Input size for the tests that step in during a run. It must keep the program busy long enough
// for a signal or unlink, sent once work is seen to have begun, to arrive before the file is
// finished.
constexpr std::size_t kLarge = 8 * 1000 * 1000;

TEST(cliFailure, InterruptDuringTheSecondOfFiveFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    RunDir dir;
    const std::vector<std::string> names = {"f1", "f2", "f3", "f4", "f5"};
    // The contents are generated again from the same size and number for the later comparisons, so
    // no copies need to be kept.
    for (unsigned i = 1; i <= 5; i++) writeFile(dir.path(names[i - 1]), textData(kLarge, i));
    RunOptions opts;
    opts.args = names;
    Child child(dir, opts);
    // Compressed bytes of the second file are being written.
    bool writing = waitUntil([&] { return fileSize(dir.path("f2.kp2")) > 0; });
    // Sent even if the wait above timed out, and the child is collected before the assertion, so a
    // failure does not leave a process running.
    child.signal(sig);
    RunResult r = child.wait();
    ASSERT_TRUE(writing);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    // The interrupted file counts as processed: of 5 names, f1 is done and f2 was begun, which
    // leaves 3.
    EXPECT_EQ(r.err, kInterrupted +
                         "kpak2: Deleting output file f2.kp2, if it exists.\n"
                         "kpak2: WARNING: some files have not been processed:\n"
                         "kpak2:    5 specified on command line, 3 not processed yet.\n\n");
    EXPECT_FALSE(exists(dir.path("f2.kp2")));
    // The first file is complete in its compressed form; all the others
    // are untouched.
    EXPECT_FALSE(exists(dir.path("f1")));
    EXPECT_EQ(decompressedFile(dir.path("f1.kp2")), textData(kLarge, 1));
    // Starts at 2 because the interrupted file must keep its input as well, just like the ones
    // never reached.
    for (unsigned i = 2; i <= 5; i++) {
      EXPECT_EQ(readFile(dir.path(names[i - 1])), textData(kLarge, i)) << i;
      EXPECT_FALSE(exists(dir.path(names[i - 1] + ".kp2"))) << i;
    }
  }
}

TEST(cliFailure, OutputIsKeptWhenTheInputVanishedBeforeAnInterrupt) {
  // The warning has to appear under -q too, since it concerns possible loss of data.
  for (const char *flag : {"-v", "-q"}) {
    SCOPED_TRACE(flag);
    RunDir dir;
    writeFile(dir.path("f"), textData(kLarge));
    RunOptions opts;
    opts.args = {flag, "f"};
    Child child(dir, opts);
    bool writing = waitUntil([&] { return fileSize(dir.path("f.kp2")) > 0; });
    // The order matters: the input must be gone when the signal handling looks for it, or the
    // partial output would be deleted as usual.
    unlink(dir.path("f").c_str());
    child.signal(SIGTERM);
    RunResult r = child.wait();
    ASSERT_TRUE(writing);
    EXPECT_EQ(r.status, 1);
    const std::string warning =
        "kpak2: WARNING: deletion of output file suppressed\n"
        "kpak2:    since input file no longer exists.  Output file\n"
        "kpak2:    `f.kp2' may be incomplete.\n"
        "kpak2:    I suggest doing an integrity test (kpak2 -tv) of it.\n";
    const std::string tail = kInterrupted + warning;
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    // Just the end is compared, as -v may print progress before the interrupt.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_TRUE(exists(dir.path("f.kp2")));
  }
}

TEST(cliFailure, InputDeletedDuringCompressionLeavesACompleteOutput) {
  RunDir dir;
  const std::string data = textData(kLarge, 3);
  writeFile(dir.path("f"), data);
  Child child(dir, withArgs({"f"}));
  bool writing = waitUntil([&] { return fileSize(dir.path("f.kp2")) > 0; });
  // By now output exists, so the input is already open. Unlinking removes just the name; the
  // program can read the data to its end through its descriptor.
  unlink(dir.path("f").c_str());
  RunResult r = child.wait();
  ASSERT_TRUE(writing);
  // Removing the input fails at the very end; the output is finished.
  EXPECT_EQ(r.status, 1);
  // No "Deleting output file" line follows, in contrast to the full file system: here the output
  // is the sole remaining copy.
  EXPECT_EQ(r.err, ioErrorText("f", "f.kp2", "No such file or directory"));
  EXPECT_EQ(decompressedFile(dir.path("f.kp2")), data);
}

TEST(cliFailure, InterruptWhileWritingStandardOutputIsTheDefaultAction) {
  RunDir dir;
  writeFile(dir.path("f"), textData(kLarge));
  Child child(dir, withArgs({"-c", "f"}));
  // With -c no f.kp2 appears whose size could be watched, so the open input file is the sign that
  // work has begun.
  bool reading = waitUntil([&] { return hasOpen(child.pid(), dir.path("f")); });
  child.signal(SIGINT);
  RunResult r = child.wait();
  ASSERT_TRUE(reading);
  // Death by the signal itself, not an exit with a status, together with the empty standard error,
  // shows that no handler stepped in.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.termSig, SIGINT);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir.path("f")));
}

TEST(cliFailure, InterruptedTestRemovesNothing) {
  RunDir dir;
  const std::string packed = compressed(textData(kLarge));
  writeFile(dir.path("a.kp2"), packed);
  writeFile(dir.path("b.kp2"), packed);
  Child child(dir, withArgs({"-t", "a.kp2", "b.kp2"}));
  bool testing = waitUntil([&] { return hasOpen(child.pid(), dir.path("a.kp2")); });
  child.signal(SIGINT);
  RunResult r = child.wait();
  ASSERT_TRUE(testing);
  EXPECT_EQ(r.status, 1);
  // Testing creates no output file, so there is no deletion message. Of 2 names the first was
  // begun, which leaves 1.
  EXPECT_EQ(r.err, kInterrupted +
                       "kpak2: WARNING: some files have not been processed:\n"
                       "kpak2:    2 specified on command line, 1 not processed yet.\n\n");
  EXPECT_EQ(readFile(dir.path("a.kp2")), packed);
  EXPECT_EQ(readFile(dir.path("b.kp2")), packed);
}

// Sends sig to one of the child's threads other than its main one; false if
// it has none.
bool signalAnotherThread(pid_t pid, int sig) {
  const std::string dirName = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dirName.c_str());
  if (d == nullptr) return false;
  pid_t tid = -1;
  while (dirent *e = readdir(d)) {
    // The names "." and ".." turn into 0 and are skipped. The main thread's id equals the process
    // id, so any other number is another thread; if there are several, the last one listed is
    // used.
    const pid_t t = pid_t(std::atol(e->d_name));
    if (t > 0 && t != pid) tid = t;
  }
  closedir(d);
  // tgkill aims at one particular thread, whereas kill lets the kernel pick any thread of the
  // process that does not block the signal.
  return tid > 0 && syscall(SYS_tgkill, pid, tid, sig) == 0;
}

// A crash signal sent to the process, or to one of the library's worker
// threads, is handled alike: the main thread stops and cleans up.
TEST(cliFailure, CrashSignalRemovesThePartialOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string in;
    std::string out;
    std::string firstLine;
    int status;
  };
  // Compressing must end with status 3 and decompressing with 2, since a crash on compressed input
  // may stem from damaged data. The loops below run both cases with each signal and each target, 2
  // * 2 * 2 = 8 runs.
  const Case cases[] = {
      {{"--threads=4", "f"},
       "f",
       "f.kp2",
       "\nkpak2: Caught a SIGSEGV or SIGBUS whilst compressing.\n",
       3},
      {{"--threads=4", "-d", "g.kp2"},
       "g.kp2",
       "g",
       "\nkpak2: Caught a SIGSEGV or SIGBUS whilst decompressing.\n",
       2},
  };
  const std::string data = textData(kLarge);
  const std::string packed = compressed(data);
  for (bool toAWorker : {false, true}) {
    for (int sig : {SIGSEGV, SIGBUS}) {
      for (const Case &c : cases) {
        SCOPED_TRACE(c.in + " " + strsignal(sig) + (toAWorker ? " to a worker" : ""));
        RunDir dir;
        writeFile(dir.path("f"), data);
        writeFile(dir.path("g.kp2"), packed);
        RunOptions opts;
        opts.args = c.args;
        // The sanitizers would otherwise take the signal themselves.
        opts.env = {{"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0"}};
        Child child(dir, opts);
        bool writing = waitUntil([&] { return fileSize(dir.path(c.out)) > 0; });
        bool sent = true;
        if (toAWorker) {
          sent = signalAnotherThread(child.pid(), sig);
        } else {
          child.signal(sig);
        }
        // If no second thread was found the child would work on undisturbed, so it is killed to
        // let wait return soon; the assertion on `sent` then reports the real cause.
        if (!sent) child.signal(SIGKILL);
        RunResult r = child.wait();
        ASSERT_TRUE(writing);
        ASSERT_TRUE(sent);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.firstLine.size()), c.firstLine);
        // The text between the first line and this tail is left unchecked. The advice about
        // corrupted files belongs to status 2 alone.
        const std::string tail =
            "\tInput file = " + c.in + ", output file = " + c.out + "\n" +
            (c.status == 2
                 ? std::string("\nIt is possible that the compressed file(s) have become "
                               "corrupted.\nYou can use the -tvv option to test integrity "
                               "of such files.\n\nYou can use the `kpak2recover' program "
                               "to attempt to recover\ndata from undamaged sections of "
                               "corrupted files.\n\n")
                 : std::string()) +
            "kpak2: Deleting output file " + c.out + ", if it exists.\n";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        EXPECT_FALSE(exists(dir.path(c.out)));
        EXPECT_TRUE(exists(dir.path(c.in)));
      }
    }
  }
}

}  // namespace
