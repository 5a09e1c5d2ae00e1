// The listing check; see list_check.h.
#include "list_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "check.h"
#include "file_decode.h"
#include "kplib.h"
#include "list.h"

namespace {

// The file decoder's output is compared up to this many bytes.
constexpr std::size_t kOutCap = std::size_t(1) << 20;

// An in-memory file holding the bytes, at offset 0; kept for the process.
int memoryFile(const unsigned char *data, std::size_t size) {
  // Created on the first call and reused by later ones, so each call replaces the bytes behind a
  // descriptor returned earlier.
  static int fd = memfd_create("kp2-fuzz-list", 0);
  FUZZ_CHECK(fd >= 0);
  // Emptying the file first drops the tail of a longer earlier input: 3 bytes written over 10
  // would otherwise leave 7 old ones.
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
    FUZZ_CHECK(n > 0);
    done += std::size_t(n);
  }
  // pwrite leaves the file offset alone, so it still stands wherever the last reader of this
  // shared descriptor left it.
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

std::size_t lines(const std::string &text) {
  return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

void checkList(const unsigned char *data, std::size_t size) {
  unsigned char control = size > 0 ? data[0] : 0;
  std::size_t nControl = std::min(size, kListControlBytes);
  const unsigned char *file = data + nControl;
  std::size_t fileSize = size - nControl;
  bool verbose = (control & 1) != 0;
  // A control byte of 5 (binary 101) gives verbose output and 1 + 2 = 3 threads.
  int threads = 1 + ((control >> 1) & 3);
  const std::string name = "in.kp2";

  kpak2::ListOutcome viaFd =
      kpak2::listDescriptor(memoryFile(file, fileSize), name, verbose, threads);
  kpak2::ListOutcome viaBuffer =
      kpak2::listBuffer(reinterpret_cast<const char *>(file), fileSize, name, verbose, threads);
  FUZZ_CHECK(viaFd.code == viaBuffer.code);
  FUZZ_CHECK(viaFd.text == viaBuffer.text);

  FileDecode expected = decodeFile(file, fileSize, kOutCap);
  // A capped decode stopped early and cannot vouch for what follows, so its code is not compared.
  if (!expected.capped) FUZZ_CHECK(viaFd.code == expected.code);
  if (viaFd.code != KP_OK) {
    // Only the refusals the command names; the rest would end the program.
    FUZZ_CHECK(kpak2::listFailureReason(viaFd.code) != nullptr);
    FUZZ_CHECK(viaFd.text.empty());
    return;
  }
  const kpak2::ListSummary &s = viaFd.summary;
  FUZZ_CHECK(s.files == 1);
  FUZZ_CHECK(s.compressed == fileSize);
  FUZZ_CHECK(s.streams >= 1 && s.blocks <= fileSize);
  // The set bits must lie within 1 to 9, with at least one present: 0x200 passes, 0x001 and 0x400
  // do not.
  FUZZ_CHECK(s.digits != 0 && (s.digits & 1) == 0 && s.digits < (1u << 10));
  if (!expected.capped) FUZZ_CHECK(s.decompressed == expected.out.size());
  FUZZ_CHECK(!viaFd.text.empty() && viaFd.text.back() == '\n');
  FUZZ_CHECK(viaFd.text.find(name) != std::string::npos);
  if (!verbose) {
    FUZZ_CHECK(lines(viaFd.text) == 1);
  } else {
    // With 2 streams and 3 blocks, 6 lines leave 0 and a trailing-bytes line leaves 1. Too few
    // lines wrap the unsigned difference to a huge value, which fails as well.
    std::size_t extra = lines(viaFd.text) - 1 - s.streams - s.blocks;
    FUZZ_CHECK(extra == 0 || extra == 1);
  }
}
