// The least rotation of a block and whether its rotations are all distinct.
#ifndef KP2_SORT_LEAST_ROTATION_H
#define KP2_SORT_LEAST_ROTATION_H

#include <cstdint>

struct LeastRotation {
  std::int32_t start;  // a rotation no other rotation is smaller than
  bool periodic;       // two rotations are equal: the block is a repeated word
};

// Linear time, no extra memory; n >= 1.
LeastRotation leastRotation(const unsigned char *s, std::int32_t n);

#endif  // KP2_SORT_LEAST_ROTATION_H
