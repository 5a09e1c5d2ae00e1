/*
 * Compares files in lockstep, 64 KiB from each at a time, and reports file sizes.
 */
#include "file_compare.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace kpbench {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool sameContents(const std::string &a, const std::string &b) {
  File fa(std::fopen(a.c_str(), "rb"));
  File fb(std::fopen(b.c_str(), "rb"));
  if (!fa || !fb) return false;
  // Static to stay off the stack, so two threads must not compare at once.
  static char bufA[1 << 16];
  static char bufB[1 << 16];
  while (true) {
    std::size_t na = std::fread(bufA, 1, sizeof bufA, fa.get());
    std::size_t nb = std::fread(bufB, 1, sizeof bufB, fb.get());
    if (na != nb || std::memcmp(bufA, bufB, na) != 0) return false;
    // A short read means end of file or an error, and ferror tells which. Equal files of exactly
    // 65536 bytes need a second round that reads nothing.
    if (na < sizeof bufA) return !std::ferror(fa.get()) && !std::ferror(fb.get());
  }
}

std::int64_t fileSize(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return std::int64_t(st.st_size);
}

}  // namespace kpbench
