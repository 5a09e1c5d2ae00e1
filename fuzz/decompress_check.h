// The decompression check: arbitrary bytes through the stream interface in
// fast and in small mode, with windows cut at points taken from the input.
#ifndef KP2_FUZZ_DECOMPRESS_CHECK_H
#define KP2_FUZZ_DECOMPRESS_CHECK_H

#include <cstddef>

// Layout of the input: four control bytes, then the compressed bytes.
//   0: input cuts of the fast run (the small run uses them for its output)
//   1: output cuts of the fast run (the small run uses them for its input)
//   2: seed of the cut sequences
//   3: low four bits 13, 14, 15: allocations fail from number 0, 1, 2 on
constexpr std::size_t kDecompressControlBytes = 4;

void checkDecompress(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_DECOMPRESS_CHECK_H
