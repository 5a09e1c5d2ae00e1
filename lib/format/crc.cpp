// Slicing by sixteen for the most-significant-bit-first CRC: table k gives the
// CRC contribution of a byte followed by k zero bytes, so sixteen table
// lookups, all independent of each other, advance the CRC by sixteen bytes
// (twice the bytes per wait on the CRC before that eight gave).
#include "format/crc.h"

#include <array>

namespace {

constexpr int kSlices = 16;
using CrcTables = std::array<std::array<UInt32, 256>, kSlices>;

constexpr CrcTables makeTables() {
  CrcTables t{};
  for (UInt32 i = 0; i < 256; i++) {
    UInt32 r = i << 24;
    for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; k++)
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
  while (n >= 16) {
    const UInt32 a = crc ^ loadBig32(p);
    const UInt32 b = loadBig32(p + 4);
    const UInt32 c = loadBig32(p + 8);
    const UInt32 d = loadBig32(p + 12);
    crc = (kTables[15][a >> 24] ^ kTables[14][(a >> 16) & 0xff] ^ kTables[13][(a >> 8) & 0xff] ^
           kTables[12][a & 0xff]) ^
          (kTables[11][b >> 24] ^ kTables[10][(b >> 16) & 0xff] ^ kTables[9][(b >> 8) & 0xff] ^
           kTables[8][b & 0xff]) ^
          (kTables[7][c >> 24] ^ kTables[6][(c >> 16) & 0xff] ^ kTables[5][(c >> 8) & 0xff] ^
           kTables[4][c & 0xff]) ^
          (kTables[3][d >> 24] ^ kTables[2][(d >> 16) & 0xff] ^ kTables[1][(d >> 8) & 0xff] ^
           kTables[0][d & 0xff]);
    p += 16;
    n -= 16;
  }
  if (n >= 8) {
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
