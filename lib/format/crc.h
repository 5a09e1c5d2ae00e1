// The CRC of the block and stream checks (most significant bit first): one
// byte at a time, and over a whole span sixteen bytes per step, which gives
// the same value as crcUpdate applied to each byte in turn.
#ifndef KPLIB_CRC_H
#define KPLIB_CRC_H

#include <cstddef>

#include "common/types.h"
#include "kplib.h"

inline UInt32 crcUpdate(UInt32 crc, UChar b) {
  return (crc << 8) ^ KP2_crc32Table[(crc >> 24) ^ b];
}

UInt32 crcUpdateSpan(UInt32 crc, const UChar *p, std::size_t n);

#endif  // KPLIB_CRC_H
