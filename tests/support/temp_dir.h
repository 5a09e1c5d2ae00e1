// A fresh temporary directory, removed with everything in it at the end of
// its scope.
#ifndef KP2_TESTS_SUPPORT_TEMP_DIR_H
#define KP2_TESTS_SUPPORT_TEMP_DIR_H

#include <sys/types.h>

#include <string>

namespace kp2test {

class TempDir {
 public:
  // The directory's name begins with `stem`, below $TMPDIR (or /tmp).
  explicit TempDir(const std::string &stem = "kp2-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  // A child made by fork leaves the directory to the process that made it.
  pid_t owner_;
};

}  // namespace kp2test

#endif  // KP2_TESTS_SUPPORT_TEMP_DIR_H
