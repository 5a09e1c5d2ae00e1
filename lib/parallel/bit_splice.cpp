// Bit splicing, eight bytes at a time.
#include "bit_splice.h"

#include <cstring>

namespace {

inline UInt64 loadBig64(const UChar *p) {
  UInt64 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

inline void storeBig64(UChar *p, UInt64 v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

void sinkBits(BitSink *k, UInt32 v, Int32 n) {
  // At most 7 carried bits and 32 new ones make 39, so the 64-bit accumulator cannot overflow.
  // With 3 bits carried and n = 7, live is 10: one byte goes out and 2 bits stay in carry.
  UInt64 acc = (UInt64(k->carry) << n) | (UInt64(v) & ((UInt64(1) << n) - 1));
  Int32 live = k->nCarry + n;
  while (live >= 8) {
    live -= 8;
    k->buf[k->len++] = UChar(acc >> live);
  }
  k->carry = UInt32(acc & ((UInt64(1) << live) - 1));
  k->nCarry = live;
}

void sinkSplice(BitSink *k, const UChar *src, UInt64 nbits) {
  UInt64 nbytes = nbits / 8;
  Int32 rest = Int32(nbits % 8);
  UChar *out = k->buf + k->len;
  Int32 c = k->nCarry;
  // On a byte boundary the bytes are copied as they are; the shifting loop needs c from 1 to 7,
  // since a shift by 64 - c would be undefined for c = 0.
  if (c == 0) {
    if (nbytes > 0) std::memcpy(out, src, nbytes);
  } else {
    // Every output byte is the carried low bits of one source byte and the
    // high bits of the next.
    UInt64 mask = (UInt64(1) << c) - 1;
    UInt64 cv = k->carry;
    UInt64 j = 0;
    for (; j + 8 <= nbytes; j += 8) {
      UInt64 w = loadBig64(src + j);
      storeBig64(out + j, (cv << (64 - c)) | (w >> c));
      cv = w & mask;
    }
    for (; j < nbytes; j++) {
      UInt32 b = src[j];
      out[j] = UChar((cv << (8 - c)) | (b >> c));
      cv = b & mask;
    }
    k->carry = UInt32(cv);
  }
  k->len += UInt32(nbytes);
  // sinkBits writes at k->len, so the length must be advanced first. For nbits = 13 the loops
  // place one byte, and the top 5 bits of src[1] follow here.
  if (rest > 0) sinkBits(k, UInt32(src[nbytes]) >> (8 - rest), rest);
}

void sinkPad(BitSink *k) {
  if (k->nCarry > 0) sinkBits(k, 0, 8 - k->nCarry);
}
