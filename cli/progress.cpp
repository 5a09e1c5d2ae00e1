// The status line: when it is shown, its throttle and its place on the
// terminal.
#include "progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "errline.h"
#include "progress_text.h"

namespace kpak2 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// "\r" and clear to the end of the line.
constexpr const char *kClearLine = "\r\033[K";

struct Line {
  bool active = false;
  bool compressing = false;
  bool drawn = false;
  int compressedFd = -1;  // a regular file, else -1
  long long inputSize = -1;
  long long plainBytes = 0;
  Clock::time_point start;
  Clock::time_point lastDraw;
};

Line line;

// The "  name: " prefix and its padding, as printed before the line
// started; the signal handlers restore it through progressErase.
char prefix[2 * FILE_NAME_BUF + 8];
volatile std::sig_atomic_t onScreen = 0;

long long regularFileSize(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void setPrefix() {
  std::size_t len = 0;
  auto put = [&len](const char *s) {
    while (*s != '\0' && len + 1 < sizeof prefix) prefix[len++] = *s++;
  };
  put("  ");
  put(inName);
  put(": ");
  for (Int32 i = static_cast<Int32>(std::strlen(inName)); i < longestFileName; i++) put(" ");
  prefix[len] = '\0';
}

// Compressed bytes so far: the position in a compressed input, the size of
// a compressed output. Plain system calls, so no stdio state changes.
long long compressedBytes() {
  if (line.compressedFd < 0) return -1;
  if (line.compressing) return regularFileSize(line.compressedFd);
  off_t pos = lseek(line.compressedFd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<long long>(pos);
}

// A process in the background leaves the terminal alone; a terminal that
// is not the controlling one has no foreground to ask about.
bool inForeground() {
  pid_t group = tcgetpgrp(STDERR_FILENO);
  return group < 0 || group == getpgrp();
}

std::size_t terminalWidth() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void draw(Clock::time_point now) {
  line.lastDraw = now;
  line.drawn = true;
  if (!inForeground()) return;
  // The line must never wrap, or "\r" could not take it back.
  std::size_t width = terminalWidth();
  std::size_t prefixLen = std::strlen(prefix);
  if (prefixLen + 2 > width) return;

  ProgressFacts facts;
  facts.compressing = line.compressing;
  facts.plainBytes = line.plainBytes;
  facts.compressedBytes = compressedBytes();
  facts.inputSize = line.inputSize;
  facts.seconds = std::chrono::duration<double>(now - line.start).count();
  char status[160];
  formatProgress(status, sizeof status, facts);
  std::size_t room = width - 1 - prefixLen;
  if (std::strlen(status) > room) status[room] = '\0';

  onScreen = 1;
  ErrLine().add(kClearLine).add(prefix).add(status).send();
}

}  // namespace

void progressStart(FILE *input, FILE *compressed, bool compressing) {
  line.active = false;
  if (verbosity != 1) return;
  int savedErrno = errno;
  bool terminal = isatty(STDERR_FILENO) != 0;
  if (terminal) {
    line.active = true;
    line.compressing = compressing;
    line.drawn = false;
    line.plainBytes = 0;
    line.inputSize = regularFileSize(fileno(input));
    int fd = fileno(compressed);
    line.compressedFd = regularFileSize(fd) >= 0 ? fd : -1;
    line.start = Clock::now();
    setPrefix();
  }
  errno = savedErrno;
}

void progressAdvance(int n) {
  if (!line.active) return;
  line.plainBytes += n;
  Clock::time_point now = Clock::now();
  if (line.drawn && now - line.lastDraw < kRedrawInterval) return;
  int savedErrno = errno;
  draw(now);
  errno = savedErrno;
}

void progressErase() {
  // Once erased, the line stays away until the next file starts it.
  line.active = false;
  if (onScreen == 0) return;
  // Writing the same text twice does no harm, so a handler that arrives
  // before the flag is cleared may erase again.
  ErrLine().add(kClearLine).add(prefix).send();
  onScreen = 0;
}

}  // namespace kpak2
