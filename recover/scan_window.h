// The shift window both passes push the input's bits through. It is one
// 64-bit word: the newest bit is bit 0, and the 48 newest bits are compared
// against the magics. One word rather than two 32-bit halves keeps the
// per-bit work to a shift, an or and the comparisons.
#ifndef KP2_RECOVER_SCAN_WINDOW_H
#define KP2_RECOVER_SCAN_WINDOW_H

#include <cstdint>

#include "recover_types.h"

struct ScanWindow {
  std::uint64_t buff = 0;
};

inline void shiftIn(ScanWindow &w, int bit) {
  w.buff = (w.buff << 1) | static_cast<unsigned>(bit);
}

// True when the 48 newest bits are a block magic or an end-of-stream magic;
// the 16 older bits in the word are ignored.
inline bool atMagic(ScanWindow w) {
  std::uint64_t m = w.buff & 0xffffffffffffULL;
  return m == KP_BLOCK_MAGIC || m == KP_EOS_MAGIC;
}

// The 32 bits that entered 47 to 16 bits ago: the stored CRC when the newest
// bit lies 47 positions after a block's first bit.
inline UInt32 storedCRC(const ScanWindow &w) {
  return static_cast<UInt32>(w.buff >> 16);
}

#endif  // KP2_RECOVER_SCAN_WINDOW_H
