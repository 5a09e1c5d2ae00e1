// The parallel compression engine's record, shared by its setup and its
// stream handling.
#ifndef KP_PARALLEL_COMPRESS_STATE_H
#define KP_PARALLEL_COMPRESS_STATE_H

#include "bit_splice.h"
#include "common/types.h"
#include "compress/compress_state.h"
#include "compress_job.h"
#include "kplib.h"
#include "work_queue.h"

struct ParCompress {
  kp_stream *hooks;
  WorkQueue queue;

  EState **workers;  // one workspace per worker
  Int32 nWorkers;

  CompressJob *jobs;
  Int32 nJobs;
  UInt32 jobBytes;      // size of every job's buffer
  CompressJob **spare;  // jobs free for a new block
  Int32 nSpare;
  CompressJob **order;  // jobs handed to the workers, oldest first
  Int32 head;
  Int32 count;

  CompressJob *cur;  // the job of the block being taken in, if any
  UInt32 curLen;     // input bytes in it, while it is not filled
  UChar *fillBlock;  // the block the caller's thread fills itself

  BitSink out;  // joined output not yet handed out
  UInt32 outPos;
  bool headerDone;
  bool endDone;  // the flush or finish has ended its block
  bool trailerDone;
};

#endif  // KP_PARALLEL_COMPRESS_STATE_H
