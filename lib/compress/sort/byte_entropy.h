// The order-0 entropy of a block's bytes, from a sample.
#ifndef KP2_SORT_BYTE_ENTROPY_H
#define KP2_SORT_BYTE_ENTROPY_H

#include <cstdint>

// Bits per byte, 0 to 8, of every fourth byte of s[0..n) (of all, if few).
double byteEntropy(const unsigned char *s, std::int32_t n);

#endif  // KP2_SORT_BYTE_ENTROPY_H
