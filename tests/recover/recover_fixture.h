// Shared helpers of the recovery tool's tests: a temporary directory, whole
// file reading and writing, and in-process runs with their messages captured.
#ifndef KP2_TESTS_RECOVER_FIXTURE_H
#define KP2_TESTS_RECOVER_FIXTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<unsigned char> &bytes);
void writeFile(const std::string &path, const std::string &bytes);
std::vector<unsigned char> bytesOf(const std::string &s);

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
