// Fuzz target of the recovery tool: runs both passes over the input as a
// file and checks that every recorded block lies between two magics inside
// the input, and that the outputs are exactly those blocks, each wrapped as
// a one-block stream, with nothing else written.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitstream.h"
#include "boundaries.h"
#include "report.h"
#include "session.h"
#include "split.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "fuzz_recover: %s\n", what);
  abort();
}

// Where the work directory goes: in memory when the system offers it, since
// every run writes and removes its files.
fs::path workBase() {
  std::error_code ignored;
  if (fs::is_directory("/dev/shm", ignored)) return "/dev/shm";
  return fs::temp_directory_path();
}

// A directory of its own for the input and the outputs, removed at exit.
class WorkDir {
 public:
  WorkDir() {
    path_ = (workBase() / "kp2fuzzrecover.XXXXXX").string();
    if (!mkdtemp(path_.data())) fail("mkdtemp failed");
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

const std::string &workDir() {
  static const WorkDir dir;
  return dir.path();
}

struct Bits {
  const std::uint8_t *data;
  std::uint64_t count;
  int at(std::uint64_t pos) const { return (data[pos / 8] >> (7 - pos % 8)) & 1; }
  // The n (at most 48) bits from pos on, first bit highest; read a byte at a
  // time, as the blocks copied run to hundreds of kilobits.
  std::uint64_t value(std::uint64_t pos, int n) const {
    if (n == 0) return 0;
    std::uint64_t first = pos / 8, last = (pos + std::uint64_t(n) - 1) / 8;
    std::uint64_t w = 0;
    for (std::uint64_t b = first; b <= last; b++) w = (w << 8) | data[b];
    int drop = static_cast<int>((last + 1) * 8 - (pos + std::uint64_t(n)));
    return (w >> drop) & ((std::uint64_t(1) << n) - 1);
  }
  // Whether the 48 bits ending at last are a magic. The scan starts from an
  // all-zero window, so a magic whose leading zero bits lie before the file
  // counts too.
  bool magicEndsAt(std::uint64_t last) const {
    std::uint64_t n = last + 1 < 48 ? last + 1 : 48;
    std::uint64_t v = value(last + 1 - n, static_cast<int>(n));
    return v == KP_BLOCK_MAGIC || v == KP_EOS_MAGIC;
  }
};

class BitWriter {
 public:
  explicit BitWriter(std::uint64_t bits) { bytes_.reserve(static_cast<std::size_t>(bits / 8 + 1)); }
  // The low n (at most 48) bits of v, highest first.
  void put(std::uint64_t v, int n) {
    acc_ = (acc_ << n) | (v & ((std::uint64_t(1) << n) - 1));
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<unsigned char>(acc_ >> pending_));
    }
  }
  // The bytes written, the last one padded with zero bits.
  const std::vector<unsigned char> &bytes() {
    if (pending_ > 0) put(0, 8 - pending_);
    return bytes_;
  }

 private:
  std::vector<unsigned char> bytes_;
  std::uint64_t acc_ = 0;
  int pending_ = 0;  // bits of acc_ not yet in bytes_
};

std::vector<unsigned char> expectedOutput(const Bits &in, std::uint64_t start, std::uint64_t end) {
  BitWriter w(32 + 48 + (end - start + 1) + 48 + 32);
  w.put(0x4B506839, 32);
  w.put(KP_BLOCK_MAGIC, 48);
  for (std::uint64_t p = start; p <= end; p += 32) {
    int n = static_cast<int>(end + 1 - p < 32 ? end + 1 - p : 32);
    w.put(in.value(p, n), n);
  }
  w.put(KP_EOS_MAGIC, 48);
  w.put(in.value(start, 32), 32);
  return w.bytes();
}

std::vector<unsigned char> readAll(const std::string &path) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (f.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
  return bytes;
}

void checkTables(const Bits &in, const BlockTables &t) {
  for (Int32 i = 0; i < t.rbCtr; i++) {
    std::uint64_t start = t.rbStart[i], end = t.rbEnd[i];
    if (start == 0 || end < start + 130 || end + 48 >= in.count) fail("block out of range");
    if (!in.magicEndsAt(start - 1) || !in.magicEndsAt(end + 48)) fail("block not between magics");
    if (i > 0 && start <= t.rbEnd[i - 1] + 48) fail("blocks out of order");
  }
}

void checkOutputs(const Bits &in, const BlockTables &t, const std::string &input) {
  std::size_t files = 0;
  for (const auto &entry : fs::directory_iterator(workDir())) {
    (void)entry;
    files++;
  }
  if (files != static_cast<std::size_t>(t.rbCtr) + 1) fail("unexpected files written");
  for (Int32 i = 0; i < t.rbCtr; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "/rec%05din.kp2", static_cast<int>(i + 1));
    std::string path = workDir() + name;
    if (readAll(path) != expectedOutput(in, t.rbStart[i], t.rbEnd[i])) fail("output differs");
  }
  for (const auto &entry : fs::directory_iterator(workDir())) {
    if (entry.path() != input) fs::remove(entry.path());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static std::FILE *log = std::fopen("/dev/null", "w");
  const std::string input = workDir() + "/in.kp2";
  {
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  RecoverSession s{"kpak2recover", input, "", log};
  // Every entry the scan reads it has written in the same run, so the tables
  // are set up once per process.
  static BlockTables t = allocBlockTables(s);
  try {
    BitStream bs = bsOpenReadStream(s, std::fopen(input.c_str(), "rb"));
    findBlockBoundaries(s, bs, t);
  } catch (const RecoveryFailed &) {
    return 0;  // more magics than the tables hold: nothing is written
  }
  Bits in{data, static_cast<std::uint64_t>(size) * 8};
  checkTables(in, t);
  if (t.rbCtr > 0) {
    try {
      writeRecordedBlocks(s, t);
    } catch (const RecoveryFailed &) {
      fail("second pass failed on an unchanged input");
    }
  }
  checkOutputs(in, t, input);
  return 0;
}
