/*
 * Runs the recovery code inside the test process and captures its messages in memory. One helper
 * performs a whole run through runRecovery, the other only the first pass, whose tables it copies
 * into a plain result.
 */
#include "recover_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bitstream.h"
#include "boundaries.h"
#include "recover.h"
#include "report.h"

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Collects everything written to its stream.
class LogCapture {
 public:
  LogCapture() : stream_(open_memstream(&buf_, &len_)) {}
  // The stream is closed first, because closing may still write to the buffer that free() then
  // releases.
  ~LogCapture() {
    if (stream_) std::fclose(stream_);
    free(buf_);
  }
  std::FILE *stream() const { return stream_; }
  std::string text() {
    // buf_ and len_ are only valid after a flush.
    std::fflush(stream_);
    return std::string(buf_, len_);
  }

 private:
  // buf_ and len_ must stay declared before stream_. Otherwise their initialisers would run after
  // open_memstream and overwrite what it stored.
  char *buf_ = nullptr;
  size_t len_ = 0;
  std::FILE *stream_;
};

}  // namespace

RunResult runInProcess(const std::vector<std::string> &args) {
  std::vector<std::string> storage = args;
  std::vector<char *> argv;
  for (auto &a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  LogCapture log;
  int status = runRecovery(static_cast<int>(storage.size()), argv.data(), log.stream());
  return {status, log.text()};
}

ScanResult scanFile(const std::string &path) {
  ScanResult r;
  LogCapture log;
  RecoverSession s{"kpak2recover", path, "", log.stream()};
  try {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + path);
    BitStream bs = bsOpenReadStream(s, in);
    BlockTables t = allocBlockTables(s);
    findBlockBoundaries(s, bs, t);
    for (int i = 0; i < t.rbCtr; i++) r.recorded.push_back({t.rbStart[i], t.rbEnd[i]});
    r.currBlock = t.currBlock;
  } catch (const RecoveryFailed &) {
    // recorded and currBlock keep their defaults after a failure, but the log is still returned.
    r.failed = true;
  }
  r.log = log.text();
  return r;
}
