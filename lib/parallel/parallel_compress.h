// The parallel compression engine. The caller's thread finds where each block
// ends (exactly where the serial engine ends it), keeps the block's input in
// a job, and workers fill, sort and code the blocks at the same time; the
// caller's thread joins their bits in block order behind the stream header,
// keeps the combined CRC and writes the trailer. The output is the serial
// engine's, byte for byte.
//
// Every allocation is made through the stream's hooks on the caller's thread,
// when the engine starts: per worker a workspace and two jobs, plus one block
// and one output buffer. Workers never allocate.
//
// Diagnostics at verbosity 2 are buffered per block by the worker and written
// by the caller's thread when the block's output is joined, after the block's
// own line, as the serial engine orders them. From verbosity 3 the coding
// stage reports byte counts that depend on the block's bit position in the
// stream; such streams are given to the serial engine instead.
#ifndef KP_PARALLEL_COMPRESS_H
#define KP_PARALLEL_COMPRESS_H

#include "compress/compress_state.h"

// Starts the engine for the stream state s (whose strm, blockSize100k,
// nblockMAX, verbosity and workFactor are set), with the given number of
// workers. False when memory or a thread could not be had; nothing is then
// left allocated or running.
bool parCompressStart(EState *s, int workers);

// One call's work in the stream's current mode: takes input, ends blocks,
// joins finished blocks and hands output out. Waits on the workers only when
// nothing else can be done. Returns whether input was taken or output handed
// out.
bool parCompressHandle(EState *s);

// Whether the blocks ended so far still have output to hand out (or, when
// finishing, the trailer is still to come).
bool parCompressPending(const EState *s);

// Joins the workers and frees everything the engine holds; s->par is cleared.
void parCompressStop(EState *s);

#endif  // KP_PARALLEL_COMPRESS_H
