#include "file_test_util.h"

#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace kp2test {

namespace {
struct TempDir {
  std::string path;
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kp2-file-tests-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    path = buf.data();
    owner = getpid();
  }
  ~TempDir() {
    if (getpid() != owner) return;  // a forked child leaves it to its parent
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  pid_t owner;
};
}  // namespace

const std::string &tempDir() {
  static TempDir dir;
  return dir.path;
}

std::string tempPath(const std::string &stem) {
  static int counter = 0;
  return tempDir() + "/" + stem + "." + std::to_string(++counter);
}

Bytes readFile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return {};
  Bytes out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

void writeFile(const std::string &path, const Bytes &data) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  ASSERT_EQ(fclose(f), 0);
}

Bytes makeText(size_t n, unsigned seed) {
  static const char *const words[] = {"block",  "sorting", "the",     "of",    "compressor",
                                      "stream", "and",     "Huffman", "table", "a",
                                      "zero",   "run",     "CRC",     "\n",    "bytes"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    unsigned r = rng();
    if (r % 97 == 0) {
      out.push_back(char(rng() & 0xFF));  // some noise
    } else {
      out += words[r % (sizeof words / sizeof words[0])];
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

Bytes makeRandom(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n, '\0');
  for (auto &c : out) c = char(rng() & 0xFF);
  return out;
}

Bytes compressOneShot(const Bytes &data, int blockSize100k) {
  unsigned int room = unsigned(data.size() + data.size() / 100 + 600);
  Bytes out(room, '\0');
  int ret = KP2_kpBuffToBuffCompress(out.data(), &room, const_cast<char *>(data.data()),
                                     unsigned(data.size()), blockSize100k, 0, 0);
  EXPECT_EQ(ret, KP_OK);
  out.resize(ret == KP_OK ? room : 0);
  return out;
}

Bytes decompressOneShot(const Bytes &z, size_t room) {
  Bytes out(room + 1, '\0');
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
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    fn(arg);
    fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kp2test
