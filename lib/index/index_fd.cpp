// pread loops and the size of an input descriptor.
#include "index_fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

// Reads ranges of a descriptor at explicit offsets and finds the input's size. preadAll repeats
// short or interrupted reads until len bytes are in or the file ends, and fetchFromFd offers the
// same read as a callback.
long long preadAll(int fd, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    if (offset + done > std::uint64_t(INT64_MAX)) return -1;
    ssize_t n = pread(fd, buf + done, len - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return (long long)done;
}

bool fdInputSize(int fd, std::uint64_t *size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    *size = std::uint64_t(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    // A block device's length is found by seeking to its end; the earlier offset is then restored,
    // so this moves the shared offset briefly.
    off_t here = lseek(fd, 0, SEEK_CUR);
    off_t end = here < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, here, SEEK_SET) < 0) return false;
    *size = std::uint64_t(end);
    return true;
  }
  return false;
}

long long fetchFromFd(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  return preadAll(*static_cast<int *>(ctx), offset, buf, len);
}
