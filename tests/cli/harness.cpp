/*
 * Starts the program under test as a child process with a controlled environment, working
 * directory and set of standard streams, and gathers what it leaves behind. Constructing a Child
 * forks, executes and feeds any pipe data; signal may then be sent until wait collects the process
 * and reads the capture files, and run does both steps in one go. The captured streams are files
 * under io/, so a child with much output cannot block on a full pipe. Around this stand small file
 * queries, a pseudo-terminal and polling helpers that bound their waiting by a deadline or a spell
 * of silence.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kplib.h"

namespace clitest {

namespace fs = std::filesystem;

// The member dir_ is constructed before this body runs, so the root already exists when the two
// subdirectories are made.
RunDir::RunDir() {
  fs::create_directory(work());
  fs::create_directory(io());
}

std::string kpak2Path() {
  return KPAK2_BIN;
}
std::string kpak2Dir() {
  return KPAK2_BIN_DIR;
}

// Strings, pointer arrays and paths are all prepared before the fork, because the child may not
// allocate memory afterwards. The reference to `dir` is kept, so the RunDir must outlive the
// Child.
Child::Child(const RunDir &dir, const RunOptions &opts) : dir_(dir), opts_(opts) {
  int pipeFds[2] = {-1, -1};
  if (opts_.stdinData != nullptr && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");

  std::string exe = opts_.exe.empty() ? kpak2Path() : opts_.exe;
  // argv[0] is chosen apart from the executable's path, so one binary can be run under different
  // program names.
  std::vector<std::string> argvStrings{opts_.argv0};
  argvStrings.insert(argvStrings.end(), opts_.args.begin(), opts_.args.end());
  std::vector<char *> argv;
  // The pointers refer into argvStrings, which must not change from here until execve; the same
  // goes for envStrings below.
  for (auto &s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A clean environment: only what the test asks for, so that the
  // caller's own KPAK2 or KPAK cannot change the results.
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  // Sanitizer settings of the test runner are passed on, and the test's own variables come after
  // them so that they win.
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char *value = std::getenv(name)) env[name] = value;
  }
  for (const auto &[k, v] : opts_.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto &[k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string inPath = opts_.stdinFile.empty() ? "/dev/null" : dir_.path(opts_.stdinFile);
  std::string outPath = opts_.stdoutPath.empty() ? dir_.io() + "/stdout" : opts_.stdoutPath;
  std::string errPath = dir_.io() + "/stderr";
  std::string workDir = dir_.work();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    int in = opts_.stdinFd;
    if (opts_.stdinData != nullptr) {
      // The child must drop its copy of the write end, or its own standard input would never reach
      // end of file.
      close(pipeFds[1]);
      in = pipeFds[0];
    } else if (in < 0) {
      in = open(inPath.c_str(), O_RDONLY);
    }
    int out = opts_.stdoutFd >= 0 ? opts_.stdoutFd
                                  : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = opts_.stderrFd >= 0 ? opts_.stderrFd
                                  : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 means that the setup failed and 127 that the program could not be executed; wait
    // reports either like a normal exit status.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Descriptors 0 to 2 are left open, as one of them may be the very stream just set up.
    if (in > 2) close(in);
    if (out > 2) close(out);
    if (err > 2) close(err);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Default dispositions and an empty mask, whatever the test runner had.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execve. Without this, the SIGPIPE setting made by an
    // earlier feed would reach the program.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (opts_.stdinData != nullptr) {
    // Once the parent holds no read end, writing to a child that has died fails with EPIPE instead
    // of filling the pipe until the timeout.
    close(pipeFds[0]);
    feed(pipeFds[1], *opts_.stdinData);
    // Closing the write end is what gives the program its end of input. All data has been offered
    // by the time the constructor returns, so wait's own timeout starts after that.
    close(pipeFds[1]);
  }
}

void Child::feed(int fd, const std::string &data) const {
  // The program may stop reading early, or never start: neither may kill
  // or block the test beyond the run's timeout.
  ::signal(SIGPIPE, SIG_IGN);
  // Non-blocking, so that a write larger than the free room takes what fits and returns.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  writeAllWithin(fd, data, opts_.timeoutSeconds);
}

bool writeAllWithin(int fd, const std::string &data, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::size_t done = 0;
  while (done < data.size() && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {fd, POLLOUT, 0};
    // Waits in slices of 100 ms, so the deadline is looked at again even if the reader takes
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EAGAIN) continue;
    // A closed reader shows up here as an error and ends the loop early, which makes the result
    // false.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done == data.size();
}

// Valid until wait has collected the child; after that the process id may belong to another
// process.
void Child::signal(int sig) const {
  kill(pid_, sig);
}

RunResult Child::wait() {
  RunResult r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts_.timeoutSeconds);
  while (true) {
    // Polls without blocking, since a blocking waitpid could not honour the timeout.
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this blocking call returns soon and leaves no zombie. The
      // result then shows termSig as SIGKILL.
      waitpid(pid_, &status, 0);
      ADD_FAILURE() << "kpak2 did not finish within " << opts_.timeoutSeconds << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.termSig = WTERMSIG(status);
  }
  // Read after the child has ended, so the capture is complete. Streams sent elsewhere leave their
  // strings empty.
  if (opts_.stderrFd < 0) r.err = readFile(dir_.io() + "/stderr");
  if (opts_.stdoutPath.empty() && opts_.stdoutFd < 0) r.out = readFile(dir_.io() + "/stdout");
  return r;
}

RunResult run(const RunDir &dir, const RunOptions &opts) {
  return Child(dir, opts).wait();
}

RunResult run(const RunDir &dir, std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  return run(dir, opts);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool lexists(const std::string &path) {
  struct stat st;
  // Does not follow links: a dangling symbolic link exists here but not for exists().
  return lstat(path.c_str(), &st) == 0;
}

long fileSize(const std::string &path) {
  struct stat st;
  // With -1 for a missing file, a test for `> 0` covers both "not created yet" and "still empty".
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

unsigned fileMode(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // Keeps the permission, set-id and sticky bits and drops the file type. A missing file also
  // yields 0.
  return st.st_mode & 07777;
}

std::string compressed(const std::string &data, const std::string &flags) {
  RunDir dir;
  writeFile(dir.path("in"), data);
  RunOptions opts;
  // Passed as one argument word, so several flags must be combined into one, such as "-1s".
  if (!flags.empty()) opts.args.push_back(flags);
  opts.stdinFile = "in";
  RunResult r = run(dir, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  // On failure slave_ stays -1 and ok() turns false; the destructor closes whatever was opened.
  // O_NOCTTY keeps the terminal from becoming the test runner's controlling one.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char *name = ptsname(master_);
  if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY);
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void PseudoTerminal::setWidth(int columns) const {
  struct winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &ws);
}

std::string PseudoTerminal::drain() const {
  std::string s;
  char buf[4096];
  struct pollfd p = {master_, POLLIN, 0};
  // Stops after 200 ms of silence, so call it when the program has finished writing.
  while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

bool waitUntil(const std::function<bool()> &cond, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, for a condition that came true during the final sleep.
  return cond();
}

std::string usageText(const std::string &prog) {
  // The version comes from the linked library, so the expected text follows a version change by
  // itself.
  return std::string("kpak2, a block-sorting file compressor.  Version ") + KP2_kplibVersion() +
         ".\n"
         "\n"
         "   usage: " +
         prog +
         " [flags and input files in any order]\n"
         "\n"
         "   -h --help           print this message\n"
         "   -d --decompress     force decompression\n"
         "   -z --compress       force compression\n"
         "   -k --keep           keep (don't delete) input files\n"
         "   -f --force          overwrite existing output files\n"
         "   -t --test           test compressed file integrity\n"
         "   --list              list the streams and blocks of compressed files\n"
         "   -c --stdout         output to standard out\n"
         "   -q --quiet          suppress noncritical error messages\n"
         "   -v --verbose        be verbose (a 2nd -v gives more)\n"
         "   -L --license        display software version & license\n"
         "   -V --version        display software version & license\n"
         "   -s --small          use less memory (at most 2500k)\n"
         "   -1 .. -9            set block size to 100k .. 900k\n"
         "   --fast              alias for -1\n"
         "   --best              alias for -9\n"
         "   --threads=N         use N threads (default 0: every processor)\n"
         "\n"
         "   If invoked as `kpak2', default action is to compress.\n"
         "              as `unkpak2',  default action is to decompress.\n"
         "              as `kpcat', default action is to decompress to stdout.\n"
         "\n"
         "   If no file names are given, kpak2 compresses or decompresses\n"
         "   from standard input to standard output.  You can combine\n"
         "   short flags, so `-v -4' means the same as -v4 or -4v, &c.\n"
         "\n";
}

}  // namespace clitest
