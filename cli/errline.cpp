// Async-signal-safe message output.
#include "errline.h"

#include <unistd.h>

#include <cerrno>

namespace kpak2 {

// Collects text in a fixed buffer and passes it to write(2). When the 4096 bytes are full, add
// sends them and goes on, so a long message leaves in pieces instead of being cut. The destructor
// flushes nothing, so each chain must end in send.
ErrLine &ErrLine::add(const char *s) {
  while (*s != '\0') {
    if (len_ == kCapacity) send();
    buf_[len_++] = *s++;
  }
  return *this;
}

ErrLine &ErrLine::addInt(long v) {
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic keeps LONG_MIN defined; v = -5 gives u = 5.
  unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) add("-");
  char text[24];
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return add(text);
}

void ErrLine::send() {
  // errno is preserved: callers print the platform's error text afterwards.
  int savedErrno = errno;
  std::size_t done = 0;
  while (done < len_) {
    ssize_t n = write(STDERR_FILENO, buf_ + done, len_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  len_ = 0;
  errno = savedErrno;
}

}  // namespace kpak2
