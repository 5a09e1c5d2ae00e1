// The block boundary scan. Where no two neighbouring bytes are equal, every
// byte stores one block byte, so whole words are taken at once.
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

}  // namespace

std::size_t splitScan(SplitState *st, const UChar *in, std::size_t n, Int32 nblockMAX) {
  UInt32 ch = st->ch;
  Int32 len = st->len;
  Int32 nblock = st->nblock;
  std::size_t i = 0;
  while (i < n && nblock < nblockMAX) {
    if (len == 1 && i + 8 <= n && nblock + 8 <= nblockMAX) {
      // Bytes that differ from the one before each store one byte; the first
      // equal neighbour (the lowest zero byte of d) ends the stretch.
      UInt64 x = load64(in + i);
      UInt64 d = x ^ ((x << 8) | ch);
      UInt64 z = (d - kOnes) & ~d & kHighs;
      std::size_t k = z == 0 ? 8 : std::size_t(__builtin_ctzll(z) >> 3);
      if (k > 0) {
        nblock += Int32(k);
        ch = in[i + k - 1];
        i += k;
        continue;
      }
    } else if (len > 1 && len <= 255 - 8 && i + 8 <= n) {
      // Inside a run: eight more equal bytes only lengthen it.
      if (load64(in + i) == kOnes * ch) {
        len += 8;
        i += 8;
        continue;
      }
    }
    takeByte(ch, len, nblock, in[i++]);
  }
  st->ch = ch;
  st->len = len;
  st->nblock = nblock;
  return i;
}
