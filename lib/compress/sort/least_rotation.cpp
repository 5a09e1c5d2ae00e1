// Two candidate starts race through the block; when they first differ after
// k equal bytes, the loser and the k starts after it are all out, so the
// candidates only move forward and the search is linear. A least rotation is
// never ruled out, which is what exposes a periodic block: two candidates
// that stay equal for a whole block length.
#include "compress/sort/least_rotation.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

using i32 = std::int32_t;

// The eight bytes from p on, wrapping round the block, as a number that
// orders as they do.
std::uint64_t key8(const unsigned char *s, i32 n, i32 p) {
  std::uint64_t k = 0;
  if (p + 8 <= n) {
    std::memcpy(&k, s + p, 8);
    if constexpr (std::endian::native == std::endian::little) k = __builtin_bswap64(k);
    return k;
  }
  for (int t = 0; t < 8; t++) {
    k = (k << 8) | s[p];
    if (++p == n) p = 0;
  }
  return k;
}

// The first position from p on holding c, or n: a few words looked at in
// place, then the library's search for a long way.
i32 findByte(const unsigned char *s, i32 n, i32 p, unsigned char c) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t ones = 0x0101010101010101u;
    const std::uint64_t spread = ones * c;
    for (int w = 0; w < 4 && p + 8 <= n; w++, p += 8) {
      std::uint64_t v;
      std::memcpy(&v, s + p, 8);
      v ^= spread;  // a zero byte where c is
      std::uint64_t hit = (v - ones) & ~v & (ones << 7);
      if (hit) return p + (__builtin_ctzll(hit) >> 3);
    }
  }
  if (p >= n) return n;
  const void *q = std::memchr(s + p, c, size_t(n - p));
  return q ? i32(static_cast<const unsigned char *>(q) - s) : n;
}

// Only a start whose eight bytes are the smallest can be least. Where the
// smallest byte is rare, only its places are looked at, and of a run of it
// only the first place reached: a rotation starting inside a run is beaten by
// the one starting a byte earlier. Where it is common, every start is looked
// at without branches.
struct Candidates {
  const unsigned char *s;
  i32 n;
  unsigned char first;
  bool dense;
  std::uint64_t lo;

  Candidates(const unsigned char *block, i32 size) : s(block), n(size) {
    first = *std::min_element(s, s + n);
    // A sample is enough to choose: both ways find the same candidates.
    i32 sample = std::min(n, i32(4096));
    dense = std::count(s, s + sample, first) > sample / 4;
    lo = ~std::uint64_t(0);
    if (dense) {
      for (i32 p = 0; p < n; p++) {
        std::uint64_t k = key8(s, n, p);
        lo = std::min(lo, s[p] == first ? k : lo);
      }
    } else {
      for (i32 p = findByte(s, n, 0, first); p < n; p = findByte(s, n, runEnd(p), first))
        lo = std::min(lo, key8(s, n, p));
    }
  }

  i32 runEnd(i32 q) const {
    while (q < n && s[q] == first) q++;
    return q;
  }

  // The first candidate from p on, or n.
  i32 next(i32 p) const {
    if (dense) {
      for (; p < n; p++)
        if (key8(s, n, p) == lo) return p;
      return n;
    }
    for (p = findByte(s, n, p, first); p < n; p = findByte(s, n, runEnd(p), first))
      if (key8(s, n, p) == lo) return p;
    return n;
  }
};

// Length of the common prefix, up to limit, of the rotations at a and b.
i32 commonLength(const unsigned char *s, i32 n, i32 a, i32 b, i32 limit) {
  i32 k = 0;
  while (k < limit) {
    // Compare in whole words while neither rotation wraps.
    i32 run = n - (a > b ? a : b);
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

LeastRotation leastRotation(const unsigned char *s, i32 n) {
  // Invariant: every start below j other than i is out.
  Candidates c(s, n);
  i32 i = c.next(0);
  i32 j = c.next(i + 1);
  while (j < n) {
    i32 k = commonLength(s, n, i, j, n);
    if (k == n) return {i, true};
    i32 a = i + k >= n ? i + k - n : i + k;
    i32 b = j + k >= n ? j + k - n : j + k;
    if (s[a] > s[b]) {
      // The starts i .. i+k are out, so is everything between them and j.
      i32 from = std::max(i + k + 1, j + 1);
      i = j;
      j = c.next(from);
    } else {
      j = c.next(j + k + 1);
    }
  }
  return {i, false};
}
