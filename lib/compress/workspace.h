// A compression workspace: a state record with the arrays one block's sort
// and coding use, allocated once through a stream's hooks.
#ifndef KP_COMPRESS_WORKSPACE_H
#define KP_COMPRESS_WORKSPACE_H

#include "common/types.h"
#include "compress/compress_state.h"
#include "kplib.h"

// Allocates the record and its arrays for blocks of the given digit, with the
// block, pointer and move-to-front views set up; every other field is left
// to the caller. Null when any allocation fails (nothing is then held).
EState *newCompressWorkspace(kp_stream *hooks, Int32 blockSize100k);

// Frees the arrays and the record.
void freeCompressWorkspace(kp_stream *hooks, EState *s);

#endif  // KP_COMPRESS_WORKSPACE_H
