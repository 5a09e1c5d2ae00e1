// The block decoder: stream header, block headers, tables, selectors and
// symbols, resumable at any bit.
#ifndef KP2_DECOMPRESS_BLOCK_DECODER_H
#define KP2_DECOMPRESS_BLOCK_DECODER_H

#include "common/types.h"
#include "decompress/decode_state.h"
#include "kplib.h"

// The block decoder behind KP2_decompress; it throws KpInternalError.
Int32 decompressStep(DState *s);

extern "C" {
KP_API Int32 KP2_decompress(DState *s);
}

#endif  // KP2_DECOMPRESS_BLOCK_DECODER_H
