// The standard corpus the tests read in place. Its directory is chosen when
// the build is configured (KP2_CORPUS_DIR); a test that needs a file that is
// not there is skipped with a message, not failed.
#ifndef KP2_TESTS_SUPPORT_CORPUS_H
#define KP2_TESTS_SUPPORT_CORPUS_H

#include <gtest/gtest.h>

#include <string>

#include "support/bytes.h"

namespace kp2test {

const std::string &corpusDir();
// The path of a corpus file given relative to the corpus directory.
std::string corpusPath(const std::string &relative);
bool corpusHas(const std::string &relative);
// The file's contents; empty (and the test failed) when it is missing, so
// callers check corpusHas first through KP2_SKIP_WITHOUT_CORPUS.
std::string corpusFile(const std::string &relative);
Bytes corpusBytes(const std::string &relative);

}  // namespace kp2test

// Skips the running test when the corpus file (or, with "", the corpus
// directory) is missing. Use at the start of a test body or SetUp.
#define KP2_SKIP_WITHOUT_CORPUS(relative)                                 \
  do {                                                                    \
    if (!::kp2test::corpusHas(relative)) {                                \
      GTEST_SKIP() << "corpus " << ::kp2test::corpusPath(relative)        \
                   << " not found (configure with -DKP2_CORPUS_DIR=...)"; \
    }                                                                     \
  } while (0)

#endif  // KP2_TESTS_SUPPORT_CORPUS_H
