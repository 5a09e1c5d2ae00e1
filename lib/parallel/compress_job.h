// One block's job for a compression worker: the block's input, its coded
// bits once a worker is done, and the worker's diagnostics for it.
#ifndef KP_COMPRESS_JOB_H
#define KP_COMPRESS_JOB_H

#include "common/diag.h"
#include "common/types.h"
#include "compress/compress_state.h"
#include "work_queue.h"

struct CompressJob : WorkItem {
  // In: the input bytes of the block (inLen of them), or, when filled, the
  // block the first run-length stage made of them (nblock bytes, with crc and
  // inUse). Out: the coded block, from bit 0.
  UChar *buf;
  UInt32 inLen;
  bool filled;
  Int32 nblock;
  UInt32 crc;  // in: running CRC of a filled block; out: the block CRC
  Bool inUse[256];

  Int32 blockNo;
  UInt64 bits;  // out: length of the coded block
  int error;    // out: code of an internal error, 0 if none
  KpDiag diag;  // out: the worker's diagnostics for this block
};

// The bytes a job's buffer needs, for blocks of the given digit: the coded
// block, which is never less than the input a job carries unfilled.
UInt32 compressJobBufferBytes(Int32 blockSize100k);

// The worker's part: fills, sorts and codes the block in the workspace ws.
// An internal error is stored in the job, not thrown.
void runCompressJob(EState *ws, CompressJob *job);

#endif  // KP_COMPRESS_JOB_H
