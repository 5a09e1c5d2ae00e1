/*
 * Builds output names and tests for the suffix: block 7 of "dir/a.kp2" becomes
 * "dir/rec00007a.kp2".
 */
#include "naming.h"

#include <cstdio>

bool endsInKp2(const std::string &name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".kp2") == 0;
}

namespace {

// Offset of the base name: just after the last '/', or 0 without one.
std::string::size_type baseNameStart(const std::string &name) {
  std::string::size_type slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string outputName(const std::string &inFileName, Int32 blockNo) {
  std::string out = inFileName;
  std::string::size_type base = baseNameStart(out);

  char number[32];
  std::snprintf(number, sizeof number, "rec%5d", static_cast<int>(blockNo));
  out.replace(base, std::string::npos, number);
  // Turns the padding into zeros. Starting at base spares spaces in the directory, and the input's
  // own name is appended only afterwards, so its spaces stay too.
  for (std::string::size_type i = base; i < out.size(); i++) {
    if (out[i] == ' ') out[i] = '0';
  }

  out += inFileName.substr(baseNameStart(inFileName));
  if (!endsInKp2(out)) out += ".kp2";
  return out;
}
