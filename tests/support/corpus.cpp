/*
 * Turns relative names into paths below one directory fixed at build time; the existence check and
 * both reads build their path with corpusPath.
 */
#include "support/corpus.h"

#include <sys/stat.h>

#include "support/files.h"

namespace kp2test {

const std::string &corpusDir() {
  static const std::string dir = KP2_CORPUS_DIR;
  return dir;
}

std::string corpusPath(const std::string &relative) {
  return relative.empty() ? corpusDir() : corpusDir() + "/" + relative;
}

bool corpusHas(const std::string &relative) {
  struct stat st;
  return stat(corpusPath(relative).c_str(), &st) == 0;
}

std::string corpusFile(const std::string &relative) {
  if (!corpusHas(relative)) {
    // ADD_FAILURE records the failure but does not leave the function, so the return below is
    // needed.
    ADD_FAILURE() << "corpus file " << corpusPath(relative) << " not found";
    return {};
  }
  return readFile(corpusPath(relative));
}

Bytes corpusBytes(const std::string &relative) {
  return bytesOf(corpusFile(relative));
}

}  // namespace kp2test
