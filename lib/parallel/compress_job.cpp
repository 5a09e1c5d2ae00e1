// A compression worker's work on one block.
#include "compress_job.h"

#include <cstring>

#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/block_fill.h"
#include "compress/compress_state.h"
#include "format/constants.h"

UInt32 compressJobBufferBytes(Int32 blockSize100k) {
  return codedBlockBytesMax(blockCapacity(blockSize100k));
}

void runCompressJob(EState *ws, CompressJob *job) {
  kpDiagClear(&job->diag);
  ws->diag = &job->diag;
  try {
    if (job->filled) {
      std::memcpy(ws->block, job->buf, size_t(job->nblock));
      std::memcpy(ws->inUse, job->inUse, sizeof ws->inUse);
      ws->nblock = job->nblock;
      ws->blockCRC = job->crc;
    } else {
      fillWholeBlock(ws, job->buf, job->inLen);
    }
    job->bits = compressBlockAlone(ws, job->buf);
    job->error = 0;
  } catch (const KpInternalError &e) {
    job->error = e.errcode;
  }
  // Reported before the block's own output either way, as the serial engine
  // reports them before it sorts.
  job->crc = ws->blockCRC;
  job->nblock = ws->nblock;
}
