// Byte buffers of the tests and conversions between them and strings.
#ifndef KP2_TESTS_SUPPORT_BYTES_H
#define KP2_TESTS_SUPPORT_BYTES_H

#include <string>
#include <string_view>
#include <vector>

namespace kp2test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline std::string stringOf(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

// The library's calls take char pointers, also for input they only read.
inline char *charPtr(const Bytes &b) {
  return const_cast<char *>(reinterpret_cast<const char *>(b.data()));
}

}  // namespace kp2test

#endif  // KP2_TESTS_SUPPORT_BYTES_H
