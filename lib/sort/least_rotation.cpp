// Two candidate starts race through the block; a mismatch after k equal bytes
// rules out the k+1 starts of the greater side at once, so the whole search
// is linear. A minimal rotation is never ruled out, which is what exposes a
// periodic block: two candidates that stay equal for a whole block length.
#include "sort/least_rotation.h"

#include <cstring>

namespace {

// Length of the common prefix, up to limit, of the rotations at a and b.
std::int32_t commonLength(const unsigned char *s, std::int32_t n, std::int32_t a, std::int32_t b,
                          std::int32_t limit) {
  std::int32_t k = 0;
  while (k < limit) {
    // Compare in whole words while neither rotation wraps.
    std::int32_t run = n - (a > b ? a : b);
    if (run > limit - k) run = limit - k;
    while (run >= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, s + a, 8);
      std::memcpy(&y, s + b, 8);
      if (x != y) break;
      a += 8;
      b += 8;
      k += 8;
      run -= 8;
    }
    while (run > 0 && s[a] == s[b]) {
      a++;
      b++;
      k++;
      run--;
    }
    if (run > 0) return k;  // mismatch before a wrap
    if (k >= limit) return k;
    if (a == n) a = 0;
    if (b == n) b = 0;
  }
  return k;
}

}  // namespace

LeastRotation leastRotation(const unsigned char *s, std::int32_t n) {
  std::int32_t i = 0, j = 1;
  while (j < n) {
    std::int32_t k = commonLength(s, n, i, j, n);
    if (k == n) return {i < j ? i : j, true};
    std::int32_t a = i + k;
    if (a >= n) a -= n;
    std::int32_t b = j + k;
    if (b >= n) b -= n;
    if (s[a] > s[b])
      i += k + 1;
    else
      j += k + 1;
    if (i == j) j++;
    // Every start below the larger candidate except the smaller one is out;
    // keep i the smaller so the loop ends when the other passes the end.
    if (i > j) {
      std::int32_t t = i;
      i = j;
      j = t;
    }
  }
  return {i, false};
}
