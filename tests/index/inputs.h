// The inputs the index tests share: corpus files at several digits,
// concatenations of streams of mixed digits with and without trailing bytes,
// one-block and empty-data files, and the planted-marker streams.
#ifndef KP2_TESTS_INDEX_INPUTS_H
#define KP2_TESTS_INDEX_INPUTS_H

#include <string>
#include <vector>

#include "support/bytes.h"

namespace itest {

struct NamedInput {
  std::string name;
  kp2test::Bytes bytes;
};

// Inputs that need no corpus.
std::vector<NamedInput> generatedInputs();

// A corpus file compressed at a digit; empty when the corpus lacks it.
kp2test::Bytes corpusStream(const std::string &relative, int digit);

// Streams of mixed digits one after the other, from text of the given size.
kp2test::Bytes mixedStreams(std::size_t size);

}  // namespace itest

#endif  // KP2_TESTS_INDEX_INPUTS_H
