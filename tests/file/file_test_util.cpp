/*
 * Gives the tests unique scratch paths, checked one-shot compression, streams forced into an error
 * state and code run in a forked child. One directory, created on first use, holds the scratch
 * files, and a counter keeps their names apart. The compression and open helpers record a failure
 * and carry on, so a caller can get an empty string or a null FILE back.
 */
#include "file_test_util.h"

#include <sys/wait.h>

#include <cstring>

#include "support/temp_dir.h"

namespace kp2test {

const std::string &tempDir() {
  static TempDir dir("kp2-file-tests");
  return dir.path();
}

std::string tempPath(const std::string &stem) {
  static int counter = 0;
  return tempDir() + "/" + stem + "." + std::to_string(++counter);
}

std::string compressOneShot(const std::string &data, int blockSize100k) {
  unsigned int room = unsigned(data.size() + data.size() / 100 + 600);
  std::string out(room, '\0');
  int ret = KP2_kpBuffToBuffCompress(out.data(), &room, const_cast<char *>(data.data()),
                                     unsigned(data.size()), blockSize100k, 0, 0);
  EXPECT_EQ(ret, KP_OK);
  out.resize(ret == KP_OK ? room : 0);
  return out;
}

std::string decompressOneShot(const std::string &z, size_t room) {
  std::string out(room + 1, '\0');
  unsigned int len = unsigned(out.size());
  int ret = KP2_kpBuffToBuffDecompress(out.data(), &len, const_cast<char *>(z.data()),
                                       unsigned(z.size()), 0, 0);
  EXPECT_EQ(ret, KP_OK);
  out.resize(ret == KP_OK ? len : 0);
  return out;
}

FILE *openOrFail(const std::string &path, const char *mode) {
  FILE *f = fopen(path.c_str(), mode);
  EXPECT_NE(f, nullptr) << path << " " << mode << ": " << strerror(errno);
  return f;
}

void setErrorIndicator(FILE *f, bool streamIsForReading) {
  if (streamIsForReading)
    fputc('x', f);
  else
    fgetc(f);
  ASSERT_TRUE(ferror(f));
}

int runInChild(void (*fn)(const std::string &), const std::string &arg) {
  // Empties the stdio buffers before the fork; otherwise parent and child would both hold the
  // pending output and it could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    fn(arg);
    fflush(nullptr);
    // _exit skips static destructors, so the child does not remove the temporary directory that
    // the parent still uses.
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kp2test
