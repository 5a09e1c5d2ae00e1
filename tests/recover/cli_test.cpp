// The built program as a process: its messages, exit statuses and outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bit_builder.h"
#include "recover_fixture.h"

namespace {

// Begins the expected error output of every failure case, even those with a wrong argument count,
// so the tool has to print it before it checks its arguments.
const std::string kBanner = "kpak2recover 1.0.6: extracts blocks from damaged .kp2 files.\n";

struct ProcResult {
  // The exit status, or -1 when the process did not exit by itself, for example after a signal.
  int status;
  std::string err;
  std::string out;
};

// Runs the tool with the given argument vector (argument 0 included) in cwd.
ProcResult runTool(const std::vector<std::string> &args, const std::string &cwd,
                   const std::string &scratch) {
  std::string errPath = scratch + "/stderr", outPath = scratch + "/stdout";
  pid_t pid = fork();
  if (pid == 0) {
    // Both capture files are opened before chdir, so a relative scratch path still means the
    // caller's directory.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 || chdir(cwd.c_str()) != 0) {
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // program. 127 differs from the 0 and 1 that the tests expect, so a failed start cannot pass
      // for a result of the tool.
      _exit(127);
    }
    std::vector<char *> argv;
    // execv wants pointers to non-const char. The strings belong to args, which stays alive until
    // the new program replaces this one.
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The program to start is fixed here and args[0] is just the name it is told, so a test can
    // pass "./bin/kpak2recover" without such a file. The lookup happens after chdir, so a relative
    // path would be searched for in cwd.
    execv(KP2_RECOVER_BIN, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  // The capture files are read only once the child has ended, when its output is complete.
  waitpid(pid, &wstatus, 0);
  int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return {status, readFile(errPath), readFile(outPath)};
}

class Kpak2recoverCli : public testing::Test {
 protected:
  ProcResult run(const std::vector<std::string> &args) {
    return runTool(args, work_.path(), scratch_.path());
  }
  TempDir work_;     // the current directory of the run
  TempDir scratch_;  // captured output, kept apart from the outputs
};

// ---- failure paths

struct FailureCase {
  const char *name;
  std::function<std::vector<std::string>(const TempDir &)> setup;         // returns argv
  std::function<std::string(const std::vector<std::string> &)> expected;  // from argv
};

void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << c.name;
}

std::string searching(const std::string &prog) {
  return prog + ": searching for block boundaries ...\n";
}

// Returns the bare name without the directory, because the tool runs inside dir and repeats the
// name in its messages as given.
std::vector<std::string> withFile(const TempDir &dir, const std::string &name,
                                  const BitBuilder &content) {
  writeFile(dir / name, content.bytes());
  return {"kpak2recover", name};
}

// The rows follow the order in which a run can fail: argument count, name length, opening the
// input, then the scan. The line about searching is expected only from the scan onwards, so a
// missing input must be noticed before it is printed.
const FailureCase kFailures[] = {
    {"NoArgument", [](const TempDir &) { return std::vector<std::string>{"kpak2recover"}; },
     [](const auto &) {
       return kBanner + "kpak2recover: usage is `kpak2recover damaged_file_name'.\n";
     }},
    {"TwoArgumentsAndNameKeptUnchanged",
     [](const TempDir &) {
       return std::vector<std::string>{"./bin/kpak2recover", "a", "b"};
     },
     [](const auto &) {
       return kBanner + "./bin/kpak2recover: usage is `./bin/kpak2recover damaged_file_name'.\n";
     }},
    {"Name1979CharsIsAccepted",
     [](const TempDir &) {
       // The longest name that passes the length check. The run still fails, but at the next step,
       // because no such file exists.
       return std::vector<std::string>{"kpak2recover", std::string(1979, 'n')};
     },
     [](const auto &argv) { return kBanner + "kpak2recover: can't read `" + argv[1] + "'\n"; }},
    {"Name1980CharsIsRefused",
     [](const TempDir &) {
       return std::vector<std::string>{"kpak2recover", std::string(1980, 'n')};
     },
     [](const auto &) {
       return kBanner +
              "kpak2recover: supplied filename is suspiciously (>= 1980 chars) long.  Bye!\n";
     }},
    {"LongerNameShowsItsLength",
     [](const TempDir &) {
       // The number in the message is the length of the name, not the limit. With 1980 characters
       // the two are equal, so this case is needed to tell them apart.
       return std::vector<std::string>{"kpak2recover", std::string(4321, 'n')};
     },
     [](const auto &) {
       return kBanner +
              "kpak2recover: supplied filename is suspiciously (>= 4321 chars) long.  Bye!\n";
     }},
    {"MissingInput",
     [](const TempDir &) {
       return std::vector<std::string>{"kpak2recover", "absent.kp2"};
     },
     [](const auto &) { return kBanner + "kpak2recover: can't read `absent.kp2'\n"; }},
    {"NoMagic",
     [](const TempDir &d) { return withFile(d, "plain.kp2", BitBuilder().filler(4000, 2)); },
     [](const auto &) {
       // A stretch that no magic opened gets no "(incomplete)" line, although 4000 bits are far
       // more than the 39 at which a tail is reported.
       return kBanner + searching("kpak2recover") +
              "kpak2recover: sorry, I couldn't find any block boundaries.\n";
     }},
    {"SingleMagic",
     [](const TempDir &d) {
       // One magic can open a stretch but nothing closes it. The 3 bits after it are too few for
       // an "(incomplete)" line, and 5 + 48 + 3 = 56 bits fill 7 bytes.
       return withFile(d, "one.kp2", BitBuilder().filler(5, 3).blockMagic().filler(3, 4));
     },
     [](const auto &) {
       return kBanner + searching("kpak2recover") +
              "kpak2recover: sorry, I couldn't find any block boundaries.\n";
     }},
    {"TooManyBlocks",
     [](const TempDir &d) {
       BitBuilder b;
       // End-of-stream magics count towards the limit just like block magics. The run stops at the
       // limit's message, without the one about finding no boundaries.
       for (int i = 0; i < 50001; i++) b.eosMagic();
       return withFile(d, "many.kp2", b);
     },
     [](const auto &) {
       return kBanner + searching("kpak2recover") +
              "kpak2recover: `many.kp2' appears to contain more than 50000 blocks\n"
              "kpak2recover: and cannot be handled.  To fix, increase\n"
              "kpak2recover: KP_MAX_HANDLED_BLOCKS in kpak2recover, and recompile.\n";
     }},
};

class Kpak2recoverCliFailure : public Kpak2recoverCli,
                               public testing::WithParamInterface<FailureCase> {};

TEST_P(Kpak2recoverCliFailure, PrintsItsMessageAndExitsWith1) {
  // setup has to come before run, since it may write the input file.
  std::vector<std::string> argv = GetParam().setup(work_);
  ProcResult r = run(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().expected(argv));
  // Messages belong on standard error, so standard output stays empty.
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Failures, Kpak2recoverCliFailure, testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- a whole run

// Two blocks and a trailer whose padding is 7 bits, so it is reported.
struct TwoBlockFile {
  BitBuilder bits;
  Span first, second;
  std::uint64_t tail;
};

// The positions come out as follows: the first block covers bits 80 to 379, the second 428 to 624,
// and the tail starts at 673. The CRC ends at 705, and pad() adds 7 bits to reach 712.
TwoBlockFile twoBlockFile() {
  TwoBlockFile f;
  for (unsigned char c : {0x4B, 0x50, 0x68, 0x39}) f.bits.putByte(c);
  f.bits.blockMagic();
  f.first.first = f.bits.size();
  f.bits.filler(300, 5);
  f.first.second = f.bits.size() - 1;
  f.bits.blockMagic();
  f.second.first = f.bits.size();
  // The length of 197 gives the 7-bit padding. A different length would change the tail and, if it
  // fell below 39 bits, remove the "(incomplete)" line from the report.
  f.bits.filler(197, 6);
  f.second.second = f.bits.size() - 1;
  f.bits.eosMagic();
  f.tail = f.bits.size();
  f.bits.put(0x0badf00d, 32).pad();
  return f;
}

std::string span(const Span &s) {
  return std::to_string(s.first) + " to " + std::to_string(s.second);
}

TEST_F(Kpak2recoverCli, SplitsIntoCurrentDirectoryWithFullReport) {
  TwoBlockFile f = twoBlockFile();
  // Guards that layout, so a change to the builder fails here and not in the long text comparison
  // below.
  ASSERT_EQ(f.bits.size() - f.tail, 39u);
  // The input has no .kp2 suffix, so the output names also show that one is added.
  writeFile(work_ / "data", f.bits.bytes());

  ProcResult r = run({"kpak2recover", "data"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kBanner + searching("kpak2recover") + "   block 1 runs from " + span(f.first) +
                       "\n   block 2 runs from " + span(f.second) + "\n   block 3 runs from " +
                       std::to_string(f.tail) + " to " + std::to_string(f.tail + 39) +
                       " (incomplete)\n"
                       "kpak2recover: splitting into blocks\n"
                       "   writing block 1 to `rec00001data.kp2' ...\n"
                       "   writing block 2 to `rec00002data.kp2' ...\n"
                       "kpak2recover: finished\n");
  // Comparing the whole listing also catches stray files, such as an output for the incomplete
  // third candidate.
  EXPECT_EQ(listDir(work_.path()),
            (std::vector<std::string>{"data", "rec00001data.kp2", "rec00002data.kp2"}));
  // The blocks are random bits that no decoder would accept, so this checks that the tool copies
  // them as they are, without trying to decode them.
  EXPECT_EQ(bytesOf(readFile(work_ / "rec00001data.kp2")),
            expectedOutput(f.bits, f.first.first, f.first.second));
  EXPECT_EQ(bytesOf(readFile(work_ / "rec00002data.kp2")),
            expectedOutput(f.bits, f.second.first, f.second.second));
}

TEST_F(Kpak2recoverCli, KeepsDirectoryPrefixOfInput) {
  TwoBlockFile f = twoBlockFile();
  std::filesystem::create_directories(work_ / "in/sub");
  writeFile(work_ / "in/sub/x.kp2", f.bits.bytes());

  ProcResult r = run({"kpak2recover", "in/sub/x.kp2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(work_ / "in/sub"),
            (std::vector<std::string>{"rec00001x.kp2", "rec00002x.kp2", "x.kp2"}));
  // The outputs land beside the input, so the directory the tool was run from gains nothing.
  EXPECT_EQ(listDir(work_.path()), (std::vector<std::string>{"in"}));
}

TEST_F(Kpak2recoverCli, OutputThatCannotBeCreatedExitsWith1) {
  TwoBlockFile f = twoBlockFile();
  writeFile(work_ / "data.kp2", f.bits.bytes());
  // A directory with the name of the first output makes creating that file fail, even for a user
  // whom permission bits would not stop.
  std::filesystem::create_directory(work_ / "rec00001data.kp2");

  ProcResult r = run({"kpak2recover", "data.kp2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.ends_with("kpak2recover: splitting into blocks\n"
                      "   writing block 1 to `rec00001data.kp2' ...\n"
                      "kpak2recover: can't write `rec00001data.kp2'\n"))
      << r.err;
  // The run ends at the first output that fails and does not go on to the second block.
  EXPECT_FALSE(std::filesystem::exists(work_ / "rec00002data.kp2"));
}

}  // namespace
