/*
 * Forks a child that fills its own copy of the record and sends the bytes through a pipe, while
 * the parent reads them into result and then reaps the child. Success needs both the full byte
 * count and exit status 0; after a failure result may be partly overwritten.
 */
#include "child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kpbench {

namespace {

bool writeAll(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

std::size_t readAll(int fd, char *p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  return got;
}

}  // namespace

bool runInChildRaw(const std::function<void(void *)> &fill, void *result, std::size_t size,
                   std::string *error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and its own flush would write it a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    fill(result);
    bool sent = writeAll(fds[1], static_cast<const char *>(result), size);
    std::fflush(nullptr);
    _exit(sent ? 0 : 1);
  }
  // While the parent held this write end open, its read could not reach end of file after a child
  // that died early.
  close(fds[1]);
  // Reads before waiting, because a child whose record overfills the pipe blocks until the parent
  // drains it.
  std::size_t got = readAll(fds[0], static_cast<char *>(result), size);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    *error = "measurement process killed by signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != size) {
    *error = "measurement process failed";
    return false;
  }
  return true;
}

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace kpbench
