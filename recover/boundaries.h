// First pass: finding the block boundaries. Every stretch between two
// consecutive magics is a candidate; long enough ones are recorded.
#ifndef KP2_RECOVER_BOUNDARIES_H
#define KP2_RECOVER_BOUNDARIES_H

#include <memory>

#include "bitstream.h"
#include "recover_types.h"
#include "session.h"

// First and last bit positions of every candidate (bStart, bEnd) and of the
// recorded ones only (rbStart, rbEnd), KP_MAX_HANDLED_BLOCKS entries each.
struct BlockTables {
  std::unique_ptr<MaybeUInt64[]> bStart;
  std::unique_ptr<MaybeUInt64[]> bEnd;
  std::unique_ptr<MaybeUInt64[]> rbStart;
  std::unique_ptr<MaybeUInt64[]> rbEnd;
  Int32 currBlock = 0;  // index of the last candidate opened
  Int32 rbCtr = 0;      // number of recorded blocks
};

// Allocates zeroed tables; failure calls mallocFail.
BlockTables allocBlockTables(const RecoverSession &s);

// Reads bs to its end, fills the tables and closes bs.
void findBlockBoundaries(const RecoverSession &s, BitStream &bs, BlockTables &t);

#endif  // KP2_RECOVER_BOUNDARIES_H
