// Deterministic test data, the same bytes on every platform for a given
// size and seed.
#ifndef KP2_TESTS_SUPPORT_DATA_H
#define KP2_TESTS_SUPPORT_DATA_H

#include <cstddef>
#include <string>

#include "support/bytes.h"

namespace kp2test {

// Word salad that compresses like text: words, spaces, commas and lines.
std::string textData(std::size_t size, unsigned seed = 1);
Bytes textBytes(std::size_t size, unsigned seed = 1);
// Bytes that do not compress at all.
std::string randomData(std::size_t size, unsigned seed = 1);
Bytes randomBytes(std::size_t size, unsigned seed = 1);

}  // namespace kp2test

#endif  // KP2_TESTS_SUPPORT_DATA_H
