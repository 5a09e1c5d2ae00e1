// One block decoded on its own: the serial block decoder started at a given
// bit of a buffer, and the output stage run into a window of the caller's.
// The parallel decompression engine runs these on its workers.
#ifndef KP_BLOCK_JOB_H
#define KP_BLOCK_JOB_H

#include "common/diag.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "kplib.h"
#include "work_queue.h"

// Sets s up to read a block, or the stream trailer, whose marker starts with
// the bsLive low bits of bsBuff (0 to 8 of them) and goes on at io's next
// input byte. The block arrays (tt, or ll16 and ll4 in small mode) must
// already be in s; the decoder allocates nothing from here on.
void blockDecodeReset(DState *s, kp_stream *io, Int32 blockSize100k, Bool small, Int32 verbosity,
                      UInt32 bsBuff, Int32 bsLive);

// The same for a marker starting at bit `bit` of buf (len bytes): io's input
// window is pointed at the rest of buf.
void blockDecodeAt(DState *s, kp_stream *io, Int32 blockSize100k, Bool small, Int32 verbosity,
                   const char *buf, unsigned len, UInt64 bit);

// Runs the output stage of a parsed block into out (room n); *written gets
// the bytes delivered. False when the block data are corrupt.
bool blockOutput(DState *s, char *out, unsigned n, unsigned *written);

// Whether every byte of a parsed block has been delivered.
inline bool blockOutputDone(const DState *s) {
  return s->nblock_used == s->save_nblock + 1 && s->state_out_len == 0;
}

// Bit offset, within what io has delivered, at which s will read next.
inline UInt64 blockBitPosition(const DState *s, UInt64 bytesTaken) {
  return 8 * bytesTaken - UInt64(s->bsLive);
}

// A decode of one candidate block over the engine's ring of input bytes.
struct BlockJob : WorkItem {
  enum class Phase { kParse, kOutput, kFinished };

  // Set up once.
  DState *ds = nullptr;
  kp_stream io{};
  KpDiag diag{};
  char diagText[96];
  char *window = nullptr;
  unsigned windowCap = 0;

  // Set by the main thread before every push; the worker then owns the rest.
  const UChar *ring = nullptr;
  UInt64 ringCap = 0;
  UInt64 feedEnd = 0;  // ring bytes below this absolute offset may be read

  UInt64 startBit = 0;
  UInt64 cursor = 0;  // absolute offset of the next input byte to take
  Phase phase = Phase::kParse;
  Int32 result = KP_OK;  // the parse's code once finished with other than KP_OK
  bool starved = false;  // the parse wants bytes at or beyond feedEnd
  unsigned windowLen = 0;
  bool outCorrupt = false;
  bool outComplete = false;
  int internalError = 0;
  // What the caller's thread needs of a finished block once its decoder state
  // has gone back to the pool: taken by keepBlockEnd.
  UInt32 blockCRC = 0;  // as computed over the output
  UInt32 storedBlockCRC = 0;
  UInt32 storedCombinedCRC = 0;  // of a trailer
  UInt32 endBuff = 0;            // the bit buffer where the parse stopped
  Int32 endLive = 0;
  // Whether no thread has run the job since it was started: its decoder state
  // holds nothing yet but what the start set (the bit buffer below).
  bool fresh = false;
  UInt32 startBuff = 0;
  Int32 startLive = 0;
  int home = -1;  // the worker whose own decoder state the job holds, if any

  // Main thread only.
  enum class Slot { kFree, kLive, kZombie } slot = Slot::kFree;
  // A block whose output outgrows its window goes on in the window of
  // another job, on a worker: `more` is that job, and that job is a
  // continuation, with the block's start bit and its decoder state.
  BlockJob *more = nullptr;
  bool continuation = false;
  bool pushed = false;
  UInt64 heldFrom = 0;  // ring bytes from here on are still needed
  unsigned windowPos = 0;
  UInt32 diagShown = 0;
};

// Whether the job still needs its decoder state: while it parses, and after
// that only if its block did not fit its window (the rest is output from it).
inline bool keepsDecoder(const BlockJob *job) {
  if (job->phase != BlockJob::Phase::kFinished) return true;
  return job->result == KP_OK && job->internalError == 0 && !job->outCorrupt && !job->outComplete;
}

// Copies what the caller's thread needs of the job's block from its decoder
// state into the job, once the parse is over, and again when the output is.
void keepBlockEnd(BlockJob *job);

// Takes the job as far as the ring allows: the parse, then (unless parseOnly)
// the output into the window. Internal errors are kept in the job.
void runBlockJob(BlockJob *job, bool parseOnly = false);

#endif  // KP_BLOCK_JOB_H
