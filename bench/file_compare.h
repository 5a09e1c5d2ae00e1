// Byte-for-byte comparison of two files, read in small pieces so that the
// comparing process stays small.
#ifndef KP2_BENCH_FILE_COMPARE_H
#define KP2_BENCH_FILE_COMPARE_H

#include <cstdint>
#include <string>

namespace kpbench {

// True when both files can be read and hold the same bytes.
bool sameContents(const std::string &a, const std::string &b);

// The size of a file in bytes, or -1 when it cannot be seen.
std::int64_t fileSize(const std::string &path);

}  // namespace kpbench

#endif  // KP2_BENCH_FILE_COMPARE_H
