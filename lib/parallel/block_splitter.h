// Where blocks end, found without filling them: the first run-length stage
// reduced to its run state and the count of bytes it would store.
#ifndef KP_BLOCK_SPLITTER_H
#define KP_BLOCK_SPLITTER_H

#include <cstddef>

#include "common/types.h"

struct SplitState {
  UInt32 ch;     // the pending run's byte; 256: no run pending
  Int32 len;     // the pending run's length
  Int32 nblock;  // bytes the block would hold so far
};

// Takes in[0..n) the way the block fill does, stopping right after the byte
// that brings the count to nblockMAX. Returns the number of bytes taken.
std::size_t splitScan(SplitState *st, const UChar *in, std::size_t n, Int32 nblockMAX);

#endif  // KP_BLOCK_SPLITTER_H
