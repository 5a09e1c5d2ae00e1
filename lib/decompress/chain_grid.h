// How the interleaved walks cut a block's walk into chains, and the word
// tables they keep about the chains in the decoder's idle selector arrays.
#ifndef KP2_DECOMPRESS_CHAIN_GRID_H
#define KP2_DECOMPRESS_CHAIN_GRID_H

#include <cstddef>
#include <cstring>

#include "common/types.h"

inline UInt32 loadWord(const UChar *table, UInt32 i) {
  UInt32 v;
  std::memcpy(&v, table + 4 * std::size_t(i), 4);
  return v;
}

inline void storeWord(UChar *table, UInt32 i, UInt32 v) {
  std::memcpy(table + 4 * std::size_t(i), &v, 4);
}

// How a walk's positions map to chains: the multiples of 1 << shift below n,
// then `first` if it is not one of them.
struct ChainGrid {
  UInt32 shift;
  UInt32 mask;
  UInt32 first;
  UInt32 nGrid;

  ChainGrid(UInt32 shift_, UInt32 n, UInt32 first_)
      : shift(shift_), mask((1u << shift_) - 1), first(first_), nGrid((n + mask) >> shift_) {}
  bool starts(UInt32 p) const { return (p & mask) == 0 || p == first; }
  UInt32 idOf(UInt32 p) const { return (p & mask) == 0 ? p >> shift : nGrid; }
  UInt32 startOf(UInt32 c) const { return c == nGrid ? first : c << shift; }
  UInt32 count() const { return nGrid + ((first & mask) != 0 ? 1 : 0); }
};

#endif  // KP2_DECOMPRESS_CHAIN_GRID_H
