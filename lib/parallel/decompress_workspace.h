// The state of a parallel decompression stream: the workers, one job per
// block decoded ahead, the decoder states the jobs borrow while they decode,
// and the ring of input bytes they read. Everything is allocated once, after
// the stream header, from the caller's thread: the jobs with the lists of
// decoder states in one request, the buffers in a few slabs.
#ifndef KP_DECOMPRESS_WORKSPACE_H
#define KP_DECOMPRESS_WORKSPACE_H

#include <cstddef>

#include "block_job.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "kplib.h"
#include "marker_scan.h"
#include "work_queue.h"

// A request holding buffers side by side, from `start` on: a large slab's
// buffers start on a large page, so that all of them lie in large pages.
struct Slab {
  char *base = nullptr;   // as the hooks gave it
  std::size_t bytes = 0;  // as asked for
  char *start = nullptr;
};

struct ParDecompress {
  static constexpr int kMaxCandidates = 256;
  // End-of-stream candidates that can be pending at once: absorption stops
  // within 40 bits of the first, plus the hits of one scan.
  static constexpr int kMaxEos = 80;

  kp_stream *strm = nullptr;
  DState *shell = nullptr;
  int workers = 0;
  int nJobs = 0;
  int nDecoders = 0;

  bool started = false;  // the stream header has been read
  bool ended = false;
  int sticky = KP_OK;  // an error already returned, returned again

  WorkQueue queue;
  BlockJob *jobs = nullptr;
  // Decoder states with their block arrays: a job holds one from its start
  // until its block is in its window (or, when it is not, handed out); a
  // block that waits to be handed out holds only its window.
  DState **decoders = nullptr;  // all of them
  DState **spare = nullptr;     // those no job holds
  int nSpare = 0;
  // With small blocks, one more decoder state per worker, which only that
  // worker touches between its jobs (see home_decoder.h); else none.
  DState **homes = nullptr;
  int nHomes = 0;

  Slab *slabs = nullptr;  // the decoder states, the windows and the ring
  int nSlabs = 0;
  UChar *ring = nullptr;
  UInt64 ringCap = 0;
  UInt64 ringEnd = 0;  // absolute stream offset of the next byte to absorb
  MarkerScan scan;

  // Block-marker hits not yet given a job, in increasing order.
  UInt64 cand[kMaxCandidates];
  int candHead = 0;
  int candCount = 0;
  // End-of-stream hits the chain has not passed.
  UInt64 eos[kMaxEos];
  int eosCount = 0;
  UInt64 lastHit = 0;  // the latest hit of either kind

  // Whether the bookkeeping may have work: set by every change of the jobs,
  // the input or the chain, so that a call that only hands out bytes skips it.
  bool dirty = true;
  unsigned finishedSeen = 0;  // the queue's count of finished jobs last polled
  int ready = 0;              // blocks decoded and waiting, as last polled
  int unwoken = 0;            // jobs queued since the last wake-up of a worker

  BlockJob *front = nullptr;  // the oldest block not yet handed out
  UInt64 chainBit = 0;        // how far the chain is known to have read
};

// Allocates the jobs and the ring for a block-size digit and starts the
// workers; false (with nothing held) when memory or a thread is refused.
bool workspaceStart(ParDecompress *pd, Int32 blockSize100k);

// Joins the workers and frees the jobs and the ring; safe to call again.
void workspaceRelease(ParDecompress *pd);

// Input is taken in steps of at most this many bytes, and each step's blocks
// go to the workers before the next step is scanned: a large input then
// keeps no worker waiting for the scan of all of it.
constexpr UInt64 kAbsorbStep = 1 << 20;

// The most a slab holds, unless one buffer alone is larger: below 32 MB, the
// C heap can keep a released slab's memory for the next stream's, while a
// larger request is mapped afresh and faulted in again every time.
constexpr std::size_t kSlabBytes = std::size_t(24) << 20;

// Window of a job, as a multiple of the block capacity in quarters.
constexpr std::size_t kWindowQuarters = 5;

// The ring holds this many block capacities of input: one per decoder state
// and one more, so that every decoder can have a whole block to parse.
constexpr UInt64 ringBlocks(int decoders) {
  return UInt64(decoders) + 1;
}

#endif  // KP_DECOMPRESS_WORKSPACE_H
