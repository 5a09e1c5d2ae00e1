/*
 * Starts commands by fork and exec with their three standard streams redirected, then reaps them
 * with wait4 to get exit status and peak memory together. Both run functions share startChild and
 * differ in how they fold the outcome into one CommandResult. The clock starts just before the
 * first fork and stops after the last child is reaped, so process start-up is part of the time.
 */
#include "command_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "stats.h"

namespace kpbench {

namespace {

// In the child: puts fd on target or ends the child.
void redirect(const char *path, int flags, int target) {
  int fd = open(path, flags, 0600);
  // Status 126 here and 127 after a failed exec reach the parent as ordinary exit statuses, so a
  // program that cannot be executed still counts as started.
  if (fd < 0 || dup2(fd, target) < 0) _exit(126);
  // If target was closed beforehand, open can return that very number, and closing it would undo
  // the redirection.
  if (fd != target) close(fd);
}

pid_t startChild(const std::vector<std::string> &argv, const std::string &stdoutPath,
                 const std::string &stderrPath, const std::vector<std::string> &unset) {
  // The pointers borrow the strings in argv, which must stay unchanged until the exec; the null
  // entry ends the list for execvp.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    redirect(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
    redirect(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    for (const std::string &name : unset) unsetenv(name.c_str());
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string> &argv, const std::string &stdoutPath,
                         const std::string &stderrPath, const std::vector<std::string> &unset) {
  CommandResult result;
  std::fflush(nullptr);
  double t0 = nowSeconds();
  pid_t pid = startChild(argv, stdoutPath, stderrPath, unset);
  if (pid < 0) return result;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return result;
  }
  result.seconds = nowSeconds() - t0;
  result.started = true;
  result.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

CommandResult runCommandsAtOnce(const std::vector<std::vector<std::string>> &argvs,
                                const std::vector<std::string> &outPaths,
                                const std::string &errPath, const std::vector<std::string> &unset) {
  CommandResult result;
  std::fflush(nullptr);
  double t0 = nowSeconds();
  std::vector<pid_t> pids;
  for (std::size_t k = 0; k < argvs.size(); k++) {
    pid_t pid = startChild(argvs[k], outPaths[k], errPath + "." + std::to_string(k), unset);
    if (pid > 0) pids.push_back(pid);
  }
  // When a fork fails, the children that did start are still waited for, and started ends up
  // false.
  bool allStarted = pids.size() == argvs.size();
  result.exitStatus = 0;
  for (pid_t pid : pids) {
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
      if (errno != EINTR) return result;
    }
    result.maxRssKiB = std::max(result.maxRssKiB, long(usage.ru_maxrss));
    bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    // Keeps the first failure in argv order, not in time: if commands 1 and 3 fail, the status of
    // 1 stays.
    if (failed && result.exitStatus == 0 && result.signal == 0) {
      if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
  }
  result.seconds = nowSeconds() - t0;
  result.started = allStarted;
  return result;
}

bool findProgram(const std::string &name, std::string *found) {
  if (name.find('/') != std::string::npos) {
    if (access(name.c_str(), X_OK) != 0) return false;
    *found = name;
    return true;
  }
  const char *path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry means the current directory, so "a::b" tries a, then ".", then b.
    std::string candidate = end > pos ? dirs.substr(pos, end - pos) : std::string(".");
    candidate.append(1, '/').append(name);
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *found = candidate;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace kpbench
