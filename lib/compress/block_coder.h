// The block writer: move-to-front and zero-run coding, table selection, the
// bit writer and the layout of blocks, header and trailer.
#ifndef KP2_COMPRESS_BLOCK_CODER_H
#define KP2_COMPRESS_BLOCK_CODER_H

#include "common/types.h"
#include "compress/compress_state.h"
#include "kplib.h"

// Stages kept out of the exported interface but reachable from the tests and
// the per-stage benchmarks.
void generateMTFValues(EState *s);
void sendMTFValues(EState *s);

// The engine call behind KP2_compressBlock; it throws KpInternalError.
void compressBlock(EState *s, Bool is_last_block);
// Sorts the filled block and codes it into out from bit 0, as compressBlock
// lays it into a stream (block marker to the last symbol, no framing); the
// block CRC is finished. Returns the number of bits; out must have room for
// codedBlockBytesMax(nblock) bytes.
UInt64 compressBlockAlone(EState *s, UChar *out);

extern "C" {
KP_API void KP2_compressBlock(EState *s, Bool is_last_block);
KP_API void KP2_bsInitWrite(EState *s);
}

#endif  // KP2_COMPRESS_BLOCK_CODER_H
