// A sample of a quarter of the bytes tells near-random data from the rest well
// enough, at a quarter of the cost of counting them all.
#include "compress/sort/byte_entropy.h"

#include <cmath>

double byteEntropy(const unsigned char *s, std::int32_t n) {
  std::int32_t step = n >= 4096 ? 4 : 1;
  std::uint32_t count[256] = {};
  std::uint32_t total = 0;
  for (std::int32_t i = 0; i < n; i += step, total++) count[s[i]]++;
  if (total == 0) return 0;
  double bits = 0;
  for (std::uint32_t c : count)
    if (c != 0) {
      double p = double(c) / total;
      bits -= p * std::log2(p);
    }
  return bits;
}
