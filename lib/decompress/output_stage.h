// The block output stage: writes a decoded block's bytes into the caller's
// output window.
#ifndef KP2_DECOMPRESS_OUTPUT_STAGE_H
#define KP2_DECOMPRESS_OUTPUT_STAGE_H

#include "common/types.h"
#include "decompress/decode_state.h"
#include "kplib.h"

// Fills the table for the block's cftab, for every position below the capacity.
void buildSymbolSteps(DState *s);

// The block output stage in each mode: writes what fits of the block into the
// stream's output window; false if the block data are corrupt.
bool outputStageFast(DState *s);
bool outputStageSmall(DState *s);

extern "C" {
KP_API Int32 KP2_indexIntoF(Int32 indx, Int32 *cftab);
}

#endif  // KP2_DECOMPRESS_OUTPUT_STAGE_H
