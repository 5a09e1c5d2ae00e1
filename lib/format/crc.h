// The block CRC over a whole span of bytes, eight bytes per step. It gives the
// same value as crcUpdate applied to each byte in turn.
#ifndef KPLIB_CRC_H
#define KPLIB_CRC_H

#include <cstddef>

#include "kplib_private.h"

UInt32 crcUpdateSpan(UInt32 crc, const UChar *p, std::size_t n);

#endif  // KPLIB_CRC_H
