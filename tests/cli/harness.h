// Runs the built kpak2 in a temporary directory and collects its exit
// status, standard error and standard output.
#ifndef KP2_TESTS_CLI_HARNESS_H
#define KP2_TESTS_CLI_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/data.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace clitest {

using kp2test::corpusFile;
using kp2test::randomData;
using kp2test::readFile;
using kp2test::textData;
using kp2test::writeFile;

// A fresh temporary directory tree for one run: work/ is the program's
// working directory, io/ holds the captured streams so that they never show
// up among the files.
class RunDir {
 public:
  RunDir();

  const std::string &root() const { return dir_.path(); }
  std::string work() const { return root() + "/work"; }
  std::string io() const { return root() + "/io"; }
  // Path of a file below work/.
  std::string path(const std::string &name) const { return work() + "/" + name; }

 private:
  kp2test::TempDir dir_{"kpak2-cli"};
};

struct RunOptions {
  std::vector<std::string> args;
  std::string argv0 = "kpak2";
  std::string exe;  // empty: the built kpak2
  std::map<std::string, std::string> env;
  // Standard input: a file below work/ (empty: /dev/null), or, when
  // stdinData is set, a pipe fed with it.
  std::string stdinFile;
  const std::string *stdinData = nullptr;
  // Standard output: a path (empty: a capture file).
  std::string stdoutPath;
  // Descriptors that replace standard input/output when not negative
  // (a pseudo-terminal).
  int stdinFd = -1;
  int stdoutFd = -1;
  // Standard error goes to this descriptor instead of the capture file
  // when not negative; `err` of the result is then empty.
  int stderrFd = -1;
  int timeoutSeconds = 120;
};

struct RunResult {
  bool exited = false;
  int status = -1;  // exit status when exited
  int termSig = 0;  // signal when killed
  std::string err;  // standard error
  std::string out;  // standard output, when captured
};

class Child {
 public:
  Child(const RunDir &dir, const RunOptions &opts);
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits with the run's timeout; a child that overruns is killed and the
  // test fails.
  RunResult wait();

 private:
  void feed(int fd, const std::string &data) const;

  const RunDir &dir_;
  RunOptions opts_;
  pid_t pid_ = -1;
};

// Writes all of data to a non-blocking descriptor, waiting for room, for at
// most `seconds`; false if not all of it went.
bool writeAllWithin(int fd, const std::string &data, int seconds);

RunResult run(const RunDir &dir, const RunOptions &opts);
// Shorthand: argument words only, no standard input.
RunResult run(const RunDir &dir, std::vector<std::string> args);

std::string kpak2Path();
std::string kpak2Dir();

bool exists(const std::string &path);
bool lexists(const std::string &path);
long fileSize(const std::string &path);
unsigned fileMode(const std::string &path);

// Compressed form of `data`, made by the program itself.
std::string compressed(const std::string &data, const std::string &flags = "");

// A pseudo-terminal standing in for the user's terminal.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  void setWidth(int columns) const;
  // What the program wrote to the terminal so far.
  std::string drain() const;

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Polls `cond` every millisecond for up to `seconds`.
bool waitUntil(const std::function<bool()> &cond, int seconds = 120);

// The usage text as printed for program name `prog`.
std::string usageText(const std::string &prog);

}  // namespace clitest

#endif  // KP2_TESTS_CLI_HARNESS_H
