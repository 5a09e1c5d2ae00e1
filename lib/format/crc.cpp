// Slicing by eight for the most-significant-bit-first CRC: table k gives the
// CRC contribution of a byte followed by k zero bytes, so eight table lookups,
// all independent of each other, advance the CRC by eight bytes.
#include "format/crc.h"

#include <array>

namespace {

using CrcTables = std::array<std::array<UInt32, 256>, 8>;

constexpr CrcTables makeTables() {
  CrcTables t{};
  for (UInt32 i = 0; i < 256; i++) {
    UInt32 r = i << 24;
    for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    t[0][i] = r;
  }
  for (int k = 1; k < 8; k++)
    for (UInt32 i = 0; i < 256; i++) {
      UInt32 prev = t[k - 1][i];
      t[k][i] = (prev << 8) ^ t[0][prev >> 24];
    }
  return t;
}

constexpr CrcTables kTables = makeTables();
static_assert(kTables[0][1] == 0x04C11DB7u && kTables[0][255] == 0xB1F740B4u);

inline UInt32 loadBig32(const UChar *p) {
  return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

}  // namespace

UInt32 crcUpdateSpan(UInt32 crc, const UChar *p, std::size_t n) {
  while (n >= 8) {
    UInt32 a = crc ^ loadBig32(p);
    UInt32 b = loadBig32(p + 4);
    crc = kTables[7][a >> 24] ^ kTables[6][(a >> 16) & 0xff] ^ kTables[5][(a >> 8) & 0xff] ^
          kTables[4][a & 0xff] ^ kTables[3][b >> 24] ^ kTables[2][(b >> 16) & 0xff] ^
          kTables[1][(b >> 8) & 0xff] ^ kTables[0][b & 0xff];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc << 8) ^ kTables[0][(crc >> 24) ^ *p++];
  return crc;
}
