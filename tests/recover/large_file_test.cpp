// A file over 512 MB, whose block positions need more than 32 bits: a hole
// of zero bytes followed by a real stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kplib.h"
#include "lib_codec.h"
#include "recover_fixture.h"

namespace {

// Past 2^32 bits by an odd number of bytes.
constexpr std::uint64_t kHoleBytes = (std::uint64_t{1} << 29) + 12345;

// Free space wanted even though the hole is sparse: a file system without
// holes stores every byte of it.
constexpr std::uint64_t kSpaceNeeded = kHoleBytes + (std::uint64_t{64} << 20);

bool enoughSpace(const std::string &dir) {
  struct statvfs fs;
  return statvfs(dir.c_str(), &fs) == 0 &&
         static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >= kSpaceNeeded;
}

TEST(Kpak2recoverLargeFile, SplitsBlocksBeyond512MBWith64BitPositions) {
  KP2_SKIP_WITHOUT_CORPUS("");
  TempDir dir;
  if (!enoughSpace(dir.path())) GTEST_SKIP() << "needs " << (kSpaceNeeded >> 20) << " MB free";

  std::string data = corpusFile("calgary/book1");
  std::string stream = compressStream(data, 1);
  std::string path = dir / "big.kp2";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kHoleBytes)), 0);
  ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(kHoleBytes));
  ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ASSERT_EQ(close(fd), 0);

  RunResult r = runInProcess({"kpak2recover", path});
  ASSERT_EQ(r.status, 0) << r.log;
  // The first block starts after the stream header and the block magic.
  std::uint64_t firstBit = (kHoleBytes + 4) * 8 + 48;
  EXPECT_NE(r.log.find("   block 1 runs from " + std::to_string(firstBit) + " to "),
            std::string::npos)
      << r.log;

  std::string joined;
  for (const std::string &f : listDir(dir.path())) {
    if (!f.starts_with("rec")) continue;
    Decoded d = decompressStream(readFile(dir / f));
    EXPECT_EQ(d.status, KP_STREAM_END) << f;
    joined += d.data;
  }
  EXPECT_TRUE(joined == data);
}

}  // namespace
