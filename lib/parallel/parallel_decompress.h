// The parallel decompression engine: finds candidate block starts by their
// markers, decodes them ahead on worker threads, and hands out the blocks on
// the chain the serial decoder would follow, with the serial decoder's bytes,
// codes, consumption and diagnostics.
#ifndef KP_PARALLEL_DECOMPRESS_H
#define KP_PARALLEL_DECOMPRESS_H

#include <cstddef>

#include "decompress/decode_state.h"

// Puts the stream of the initialised shell state s under the engine with the
// given number of workers (at least 2). KP_OK or KP_MEM_ERROR; on failure the
// shell is left as it was.
int parDecompressInit(DState *s, int workers);

// The decompression call and the release of everything the engine holds
// (the shell itself stays for KP2_kpDecompressEnd).
int parDecompress(DState *s);
void parDecompressEnd(DState *s);

// The most the engine allocates, shell excluded, for a block-size digit.
std::size_t parDecompressMemory(bool small, int digit, int workers);

#endif  // KP_PARALLEL_DECOMPRESS_H
