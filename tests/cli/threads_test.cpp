// --threads: its values, and what a run with several threads must still do:
// fail cleanly on a full device, remove the partial output on an interrupt,
// handle interrupts on the main thread, and run one thread on one processor.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <thread>

#include "count_option.h"
#include "files.h"
#include "harness.h"
#include "signals.h"
#include "state.h"

using namespace clitest;

namespace {

// ThreadSanitizer runs a thread of its own in a process once it starts one.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif
#else
constexpr int kSanitizerThreads = 0;
#endif

TEST(cliThreads, CountValues) {
  struct Case {
    const char *text;
    bool valid;
    int value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"08", true, 8},
      {"64", true, 64},
      {"2147483647", true, INT_MAX},
      {"", false, 0},
      {"x", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"+4", false, 0},
      {" 4", false, 0},
      {"4 ", false, 0},
      {"4x", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"2147483648", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    kpak2::Int32 value = -7;
    EXPECT_EQ(kpak2::parseCount(c.text, &value), c.valid);
    EXPECT_EQ(value, c.valid ? c.value : -7);
  }
}

TEST(cliThreads, MalformedCountIsABadFlag) {
  const char *const words[] = {
      "--threads=",   "--threads=x",  "--threads=-1",         "--threads=-0",
      "--threads=4x", "--threads=+4", "--threads=0x8",        "--threads=1.5",
      "--threads= 4", "--threads",    "--threads=2147483648", "--threads=99999999999999999999",
      "--thread=2",   "--Threads=2",
  };
  for (const char *word : words) {
    SCOPED_TRACE(word);
    RunDir dir;
    writeFile(dir.path("f"), "data");
    RunResult r = run(dir, {"f", word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("kpak2: Bad flag `") + word + "'\n" + usageText("kpak2"));
    EXPECT_EQ(readFile(dir.path("f")), "data");
    EXPECT_FALSE(exists(dir.path("f.kp2")));
  }
}

TEST(cliThreads, MalformedCountFromTheEnvironmentIsABadFlag) {
  for (const char *var : {"KPAK2", "KPAK"}) {
    SCOPED_TRACE(var);
    RunDir dir;
    writeFile(dir.path("f"), "data");
    RunOptions opts;
    opts.args = {"--threads=2", "f"};
    opts.env = {{var, "-1 --threads=two"}};
    RunResult r = run(dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kpak2: Bad flag `--threads=two'\n" + usageText("kpak2"));
    EXPECT_FALSE(exists(dir.path("f.kp2")));
  }
}

TEST(cliThreads, LastCountWinsAndTheOutputIsTheSame) {
  RunDir dir;
  const std::string data = "some data to compress\n";
  writeFile(dir.path("f"), data);
  RunOptions opts;
  opts.args = {"--threads=8", "-c", "--threads=08", "f", "--threads=0"};
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, compressed(data));
  // "--" ends the options: what follows is a file name.
  r = run(dir, {"-c", "--", "--threads=2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kpak2: Can't open input file --threads=2: No such file or directory.\n");
}

std::string ioErrorText(const std::string &in, const std::string &reason) {
  return "\nkpak2: I/O or other error, bailing out.  Possible reason follows.\n"
         "kpak2: " +
         reason + "\n\tInput file = " + in + ", output file = (stdout)\n";
}

TEST(cliThreads, FullDeviceWithEveryCount) {
  KP2_SKIP_WITHOUT_CORPUS("");
  const std::string data = corpusFile("canterbury/lcet10.txt");
  const std::string packed = compressed(data, "-1");
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;  // empty: none
    std::string in;
  };
  const Case cases[] = {
      {{"-1c", "f"}, "", "f"},         {{"-1"}, "f", "(stdin)"},
      {{"-dc", "f.kp2"}, "", "f.kp2"}, {{"-dsc", "f.kp2"}, "", "f.kp2"},
      {{"-d"}, "f.kp2", "(stdin)"},
  };
  for (const char *threads : {"1", "2", "8", "0"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args) + " --threads=" + threads);
      RunDir dir;
      writeFile(dir.path("f"), data);
      writeFile(dir.path("f.kp2"), packed);
      RunOptions opts;
      opts.args = c.args;
      opts.args.insert(opts.args.begin(), std::string("--threads=") + threads);
      opts.stdoutPath = "/dev/full";
      opts.stdinFile = c.stdinFile;
      RunResult r = run(dir, opts);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, ioErrorText(c.in, "No space left on device"));
      EXPECT_EQ(readFile(dir.path("f")), data);
      EXPECT_EQ(readFile(dir.path("f.kp2")), packed);
    }
  }
}

std::string decompressedFile(const std::string &path) {
  RunDir dir;
  writeFile(dir.path("in"), readFile(path));
  RunOptions opts;
  opts.args = {"--threads=1", "-d"};
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(cliThreads, InterruptDuringAParallelRunRemovesThePartialOutput) {
  constexpr std::size_t kSmall = 8 * 1000 * 1000;
  // Many blocks, so that the run is still going on when the first
  // compressed bytes of the second file show up, however many workers
  // share them.
  constexpr std::size_t kLarge = 64 * 1000 * 1000;
  for (const char *threads : {"--threads=2", "--threads=0"}) {
    SCOPED_TRACE(threads);
    RunDir dir;
    const std::vector<std::string> names = {"f1", "f2", "f3"};
    const std::string first = textData(kSmall, 1);
    writeFile(dir.path("f1"), first);
    writeFile(dir.path("f2"), textData(kLarge, 2));
    writeFile(dir.path("f3"), textData(kSmall, 3));
    RunOptions opts;
    opts.args = {threads, "f1", "f2", "f3"};
    Child child(dir, opts);
    bool writing = waitUntil([&] { return fileSize(dir.path("f2.kp2")) > 0; });
    child.signal(SIGINT);
    RunResult r = child.wait();
    ASSERT_TRUE(writing);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "\nkpak2: Control-C or similar caught, quitting.\n"
              "kpak2: Deleting output file f2.kp2, if it exists.\n"
              "kpak2: WARNING: some files have not been processed:\n"
              "kpak2:    3 specified on command line, 1 not processed yet.\n\n");
    EXPECT_FALSE(exists(dir.path("f2.kp2")));
    EXPECT_EQ(fileSize(dir.path("f2")), static_cast<long>(kLarge));
    EXPECT_EQ(readFile(dir.path("f3")), textData(kSmall, 3));
    EXPECT_FALSE(exists(dir.path("f3.kp2")));
    EXPECT_FALSE(exists(dir.path("f1")));
    EXPECT_EQ(decompressedFile(dir.path("f1.kp2")), first);
  }
}

// A signal the kernel hands to another thread is still handled by the main
// thread, interrupting it, while the other thread goes on.
TEST(cliThreads, InterruptTakenByAnotherThreadIsHandledOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    kpak2::initProgramState();
    kpak2::copyFileName(kpak2::progNameReally, "kpak2");
    kpak2::progName = kpak2::progNameReally;
    kpak2::installInterruptHandlers();
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // The main thread holds the signal back until the other thread is done.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread other([&interrupt] {
      pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
      pthread_kill(pthread_self(), SIGINT);
      const char text[] = "other thread went on\n";
      ssize_t n = write(STDERR_FILENO, text, sizeof text - 1);
      (void)n;
    });
    other.join();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    _exit(0);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(1),
              "^other thread went on\n\nkpak2: Control-C or similar caught, quitting.\n$");
}

// --- How many threads run ---------------------------------------------------

int taskCount(pid_t pid) {
  std::string dirName = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(dirName.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

// Writes all of `data` to the pipe, giving up after two minutes.
bool feed(int fd, const std::string &data) {
  return writeAllWithin(fd, data, 120);
}

// The first processor this process may run on.
int firstAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return -1;
}

const char *const kTaskset = "/usr/bin/taskset";

// While the program works through input it is still waiting for, the
// number of its threads is looked at: one processor or one thread means the
// serial engine and no thread besides the main one; N threads mean at most
// N workers.
TEST(cliThreads, ThreadsThatRunWhileDataFlowsThroughAPipe) {
  const int cpu = firstAllowedCpu();
  const bool haveTaskset = access(kTaskset, X_OK) == 0 && cpu >= 0;
  // Many -1 blocks, so that a stream that holds input for its workers has
  // handed out some output before three quarters of it are in.
  const std::string text = textData(8 * 1000 * 1000, 5);
  const std::string packed = compressed(text, "-1");
  struct Case {
    std::vector<std::string> args;
    bool onOneCpu;
    bool decoding;
    int maxTasks;
    int minTasks;
  };
  const Case cases[] = {
      {{"-1"}, true, false, 1, 1},
      {{"-1", "--threads=4"}, true, false, 5, 1},
      {{"-d"}, true, true, 1, 1},
      {{"-1", "--threads=1"}, false, false, 1, 1},
      {{"-d", "--threads=1"}, false, true, 1, 1},
      {{"-1", "--threads=3"}, false, false, 4, 1},
      {{"-d", "--threads=3"}, false, true, 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + (c.onOneCpu ? " on one processor" : ""));
    if (c.onOneCpu && !haveTaskset) {
      ADD_FAILURE() << "taskset is needed to run on one processor";
      continue;
    }
    const std::string &input = c.decoding ? packed : text;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    RunDir dir;
    RunOptions opts;
    if (c.onOneCpu) {
      opts.exe = kTaskset;
      opts.argv0 = "taskset";
      opts.args = {"-c", std::to_string(cpu), kpak2Path()};
    }
    opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
    opts.stdinFd = fds[0];
    Child child(dir, opts);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    const std::size_t part = input.size() / 4 * 3;
    bool fed = feed(fds[1], input.substr(0, part));
    bool working = waitUntil([&] { return fileSize(dir.io() + "/stdout") > 0; });
    int tasks = taskCount(child.pid());
    fed = feed(fds[1], input.substr(part)) && fed;
    close(fds[1]);
    RunResult r = child.wait();
    EXPECT_TRUE(fed);
    EXPECT_TRUE(working);
    EXPECT_GE(tasks, c.minTasks);
    EXPECT_LE(tasks, c.maxTasks + (c.maxTasks > 1 ? kSanitizerThreads : 0));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == (c.decoding ? text : packed));
  }
}

}  // namespace
