// One block decoded on its own, and the job that does it on a worker.
#include "block_job.h"

#include <algorithm>

#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "decompress/output_stage.h"
#include "kplib.h"

// Decodes a single block from any bit position, either out of a flat buffer or as a job fed from a
// ring. The reset puts the decoder state at a block marker with empty working variables, the parse
// steps it until the block is ready for output, and the output stage then fills the window. A job
// moves from kParse through kOutput to kFinished. A starved job stays in kParse with its decoder
// state and cursor intact, so a later run with a higher feedEnd resumes it.
void blockDecodeReset(DState *s, kp_stream *io, Int32 blockSize100k, Bool small, Int32 verbosity,
                      UInt32 bsBuff, Int32 bsLive) {
  s->strm = io;
  s->par = nullptr;
  s->state = ST_BLOCK_SIG_1;
  s->blockSize100k = blockSize100k;
  s->smallDecompress = small;
  s->verbosity = verbosity;
  s->currBlockNo = 0;
  s->bsBuff = bsBuff & 0xff;
  s->bsLive = bsLive;
  s->calculatedCombinedCRC = 0;
  s->save_i = s->save_j = s->save_t = 0;
  s->save_alphaSize = s->save_nGroups = s->save_nSelectors = s->save_EOB = 0;
  s->save_groupNo = s->save_groupPos = s->save_nextSym = 0;
  s->save_nblockMAX = s->save_nblock = s->save_es = s->save_N = s->save_curr = 0;
  s->save_zt = s->save_zn = s->save_zvec = s->save_zj = s->save_gSel = s->save_gMinlen = 0;
  s->save_gLimit = s->save_gBase = s->save_gPerm = nullptr;
}

void blockDecodeAt(DState *s, kp_stream *io, Int32 blockSize100k, Bool small, Int32 verbosity,
                   const char *buf, unsigned len, UInt64 bit) {
  UInt64 byte = bit / 8;
  // For bit 13 the byte is 1 and live is 3: the low 3 bits of buf[1] go into the bit buffer, and
  // input goes on at buf[2].
  Int32 live = Int32(bit % 8 == 0 ? 0 : 8 - bit % 8);
  UInt32 partial = live > 0 ? UInt32(static_cast<UChar>(buf[byte])) : 0;
  UInt64 next = byte + (live > 0 ? 1 : 0);
  io->next_in = const_cast<char *>(buf) + next;
  io->avail_in = next < len ? unsigned(len - next) : 0;
  blockDecodeReset(s, io, blockSize100k, small, verbosity, partial, live);
}

bool blockOutput(DState *s, char *out, unsigned n, unsigned *written) {
  kp_stream *io = s->strm;
  io->next_out = out;
  io->avail_out = n;
  bool sound = s->smallDecompress ? outputStageSmall(s) : outputStageFast(s);
  *written = n - io->avail_out;
  return sound;
}

namespace {

// Feeds the parse from the ring, span by contiguous span.
void parseFromRing(BlockJob *job) {
  DState *s = job->ds;
  while (true) {
    UInt64 off = job->cursor % job->ringCap;
    // A span stops at the ring's end. With ringCap 100, cursor 90 and feedEnd 120, the first pass
    // offers 10 bytes and the second 20 from offset 0.
    UInt64 avail = std::min(job->feedEnd - job->cursor, job->ringCap - off);
    job->io.next_in = reinterpret_cast<char *>(const_cast<UChar *>(job->ring + off));
    job->io.avail_in = unsigned(avail);
    Int32 r = decompressStep(s);
    job->cursor += avail - job->io.avail_in;
    if (r != KP_OK) {
      job->result = r;
      job->phase = BlockJob::Phase::kFinished;
      return;
    }
    if (s->state == ST_EMIT_BLOCK) {
      job->phase = BlockJob::Phase::kOutput;
      return;
    }
    // Tested after the state, so a block whose parse ends exactly at feedEnd goes to output
    // instead of counting as starved.
    if (job->cursor == job->feedEnd) {
      job->starved = true;
      return;
    }
  }
}

}  // namespace

void keepBlockEnd(BlockJob *job) {
  const DState *s = job->ds;
  job->blockCRC = s->calculatedBlockCRC;
  job->storedBlockCRC = s->storedBlockCRC;
  job->storedCombinedCRC = s->storedCombinedCRC;
  job->endBuff = s->bsBuff;
  job->endLive = s->bsLive;
}

void runBlockJob(BlockJob *job, bool parseOnly) {
  job->starved = false;
  try {
    if (job->phase == BlockJob::Phase::kParse) parseFromRing(job);
    if (job->phase == BlockJob::Phase::kOutput && !parseOnly) {
      job->outCorrupt = !blockOutput(job->ds, job->window, job->windowCap, &job->windowLen);
      // Sound but incomplete output means the window filled up first; the decoder state then still
      // holds the position to go on from.
      job->outComplete = !job->outCorrupt && blockOutputDone(job->ds);
      job->phase = BlockJob::Phase::kFinished;
    }
  } catch (const KpInternalError &e) {
    // The error code is kept in the job, so the exception does not leave the worker.
    job->internalError = e.errcode;
    job->phase = BlockJob::Phase::kFinished;
  }
  if (job->phase == BlockJob::Phase::kFinished) keepBlockEnd(job);
}
