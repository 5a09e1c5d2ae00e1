// The 64-bit byte totals of the stream record, kept as two 32-bit halves.
#ifndef KP2_COMMON_BYTE_TOTALS_H
#define KP2_COMMON_BYTE_TOTALS_H

#include "common/types.h"

// Adds n moved bytes to a 64-bit total held as two 32-bit halves.
inline void addTotal(unsigned int &lo, unsigned int &hi, UInt32 n) {
  UInt32 before = lo;
  lo += n;
  if (lo < before) hi++;
}

#endif  // KP2_COMMON_BYTE_TOTALS_H
