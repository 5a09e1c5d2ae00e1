// Runs the built kpak2 in a temporary directory and collects its exit
// status, standard error and standard output.
#ifndef KP2_TESTS_CLI_HARNESS_H
#define KP2_TESTS_CLI_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clitest {

// A fresh directory tree: work/ is the program's working directory, io/
// holds the captured streams so that they never show up among the files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &root() const { return root_; }
  std::string work() const { return root_ + "/work"; }
  std::string io() const { return root_ + "/io"; }
  // Path of a file below work/.
  std::string path(const std::string &name) const { return work() + "/" + name; }

 private:
  std::string root_;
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
  Child(const TempDir &dir, const RunOptions &opts);
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits with the run's timeout; a child that overruns is killed and the
  // test fails.
  RunResult wait();

 private:
  void feed(int fd, const std::string &data) const;

  const TempDir &dir_;
  RunOptions opts_;
  pid_t pid_ = -1;
};

RunResult run(const TempDir &dir, const RunOptions &opts);
// Shorthand: argument words only, no standard input.
RunResult run(const TempDir &dir, std::vector<std::string> args);

std::string kpak2Path();
std::string kpak2Dir();

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);
bool exists(const std::string &path);
bool lexists(const std::string &path);
long fileSize(const std::string &path);
unsigned fileMode(const std::string &path);
std::string corpusFile(const std::string &relative);

// Deterministic data: word salad that compresses like text, and bytes
// that do not compress at all.
std::string textData(std::size_t size, unsigned seed = 1);
std::string randomData(std::size_t size, unsigned seed = 1);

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
