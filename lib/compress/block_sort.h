// The block sorts: the main radix/quick sort under a work budget, the
// fallback prefix-doubling sort and the driver that chooses between them.
#ifndef KP2_COMPRESS_BLOCK_SORT_H
#define KP2_COMPRESS_BLOCK_SORT_H

#include "common/diag.h"
#include "common/types.h"
#include "compress/compress_state.h"
#include "kplib.h"

// Kept out of the exported interface but reachable from the tests and the
// per-stage benchmarks.
void mainSort(UInt32 *ptr, UChar *block, UInt16 *quadrant, UInt32 *ftab, Int32 nblock, Int32 verb,
              Int32 *budget, KpDiag *diag = nullptr);
void fallbackSort(UInt32 *fmap, UInt32 *eclass, UInt32 *bhtab, Int32 nblock, Int32 verb,
                  KpDiag *diag = nullptr);

// The engine call behind KP2_blockSort; it throws KpInternalError.
void blockSort(EState *s);

extern "C" {
KP_API void KP2_blockSort(EState *s);
}

#endif  // KP2_COMPRESS_BLOCK_SORT_H
