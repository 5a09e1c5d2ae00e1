// The block boundary scan, eight bytes at a time: only the count of block
// bytes and the pending run are kept.
#include "block_splitter.h"

#include <cstring>

namespace {

constexpr UInt64 kOnes = 0x0101010101010101ull;
constexpr UInt64 kHighs = 0x8080808080808080ull;

inline UInt64 load64(const UChar *p) {
  UInt64 v;
  std::memcpy(&v, p, sizeof v);
  return v;  // little-endian: byte 0 is the low byte
}

// The block bytes a pending run of len bytes stores.
inline Int32 runCost(Int32 len) {
  return len <= 3 ? len : 5;
}

// One byte, exactly as the block fill takes it.
inline void takeByte(UInt32 &ch, Int32 &len, Int32 &nblock, UInt32 z) {
  if (z != ch && len == 1) {
    nblock++;
    ch = z;
  } else if (z != ch || len == 255) {
    if (ch < 256) nblock += runCost(len);
    ch = z;
    len = 1;
  } else {
    len++;
  }
}

// The number of lanes whose high bit is set, without a population count
// instruction: the lane sums fit in the top byte.
inline Int32 lanesSet(UInt64 m) {
  return Int32(((m >> 7) * kOnes) >> 56);
}

// Equal neighbours of the bytes of x, ch being the byte before: lane j's high
// bit is set when byte j equals byte j-1.
inline UInt64 equalLanes(UInt64 x, UInt32 ch) {
  constexpr UInt64 kLows7 = 0x7f7f7f7f7f7f7f7full;
  UInt64 d = x ^ ((x << 8) | ch);
  return ~(((d & kLows7) + kLows7) | d) & kHighs;
}

// Takes whole words while the block has room for everything a word can
// store and no run can reach its limit of 255; the pending run must not be
// empty. A byte at position p of its run stores one block byte for p <= 3,
// two for p == 4 (the fourth byte and the count) and none after, but the
// pending run's bytes are stored only when it ends: the block count is what
// all bytes taken store less what the pending run stores.
std::size_t takeWords(UInt32 &ch, Int32 &len, Int32 &nblock, const UChar *in, std::size_t n,
                      Int32 nblockMAX) {
  Int32 stored = nblock + runCost(len);
  // The previous word's lanes, as far as they matter: the three bytes
  // before, equal to their neighbours when the pending run covers them.
  UInt64 prev = (UInt64(len >= 2) << 63) | (UInt64(len >= 3) << 55) | (UInt64(len >= 4) << 47);
  std::size_t i = 0;
  auto word = [&](UInt64 x) {
    UInt64 eq = equalLanes(x, ch);
    // Lanes of bytes at run position 4 or more, and 5 or more.
    UInt64 atLeast4 = eq & ((eq << 8) | (prev >> 56)) & ((eq << 16) | (prev >> 48));
    UInt64 atLeast5 = atLeast4 & ((eq << 24) | (prev >> 40));
    stored += 8 - lanesSet(atLeast4) + 2 * lanesSet(atLeast4 & ~atLeast5);
    len = eq == kHighs ? len + 8 : 1 + (__builtin_clzll(~eq & kHighs) >> 3);
    ch = UInt32(x >> 56);
    prev = eq;
  };
  // Two words a round while both fit the limits.
  while (i + 16 <= n && stored + 32 <= nblockMAX && len <= 255 - 16) {
    word(load64(in + i));
    word(load64(in + i + 8));
    i += 16;
  }
  while (i + 8 <= n && stored + 16 <= nblockMAX && len <= 255 - 8) {
    word(load64(in + i));
    i += 8;
  }
  nblock = stored - runCost(len);
  return i;
}

}  // namespace

std::size_t splitScan(SplitState *st, const UChar *in, std::size_t n, Int32 nblockMAX) {
  UInt32 ch = st->ch;
  Int32 len = st->len;
  Int32 nblock = st->nblock;
  std::size_t i = 0;
  while (i < n && nblock < nblockMAX) {
    if (len >= 1 && len <= 255 - 8 && i + 8 <= n && nblock + 16 <= nblockMAX)
      i += takeWords(ch, len, nblock, in + i, n - i, nblockMAX);
    if (i < n && nblock < nblockMAX) takeByte(ch, len, nblock, in[i++]);
  }
  st->ch = ch;
  st->len = len;
  st->nblock = nblock;
  return i;
}
