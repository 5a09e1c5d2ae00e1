// Shared helpers of the recovery tool's tests: in-process runs with their
// messages captured, and the shared test support they build on.
#ifndef KP2_TESTS_RECOVER_FIXTURE_H
#define KP2_TESTS_RECOVER_FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/files.h"
#include "support/temp_dir.h"

using kp2test::bytesOf;
using kp2test::readFile;
using kp2test::TempDir;
using kp2test::writeFile;

// Names in a directory, sorted.
std::vector<std::string> listDir(const std::string &dir);

struct RunResult {
  int status;
  std::string log;
};

// Runs the whole tool in this process; args[0] is the program name.
RunResult runInProcess(const std::vector<std::string> &args);

using Span = std::pair<std::uint64_t, std::uint64_t>;

struct ScanResult {
  bool failed = false;
  std::string log;
  std::vector<Span> recorded;
  int currBlock = 0;
};

// Runs the first pass only over the file at path.
ScanResult scanFile(const std::string &path);

#endif  // KP2_TESTS_RECOVER_FIXTURE_H
