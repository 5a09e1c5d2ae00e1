// The parallel compression engine's stream handling, on the caller's thread:
// block ends, hand-over of jobs, joining of coded blocks and the hand-out.
#include "parallel_compress.h"

#include <cstring>

#include "block_splitter.h"
#include "common/byte_totals.h"
#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "compress/block_fill.h"
#include "compress/compress_state.h"
#include "compress/workspace.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel_compress_state.h"

namespace {

// ---------------------------------------------------------------- input

// Input bytes this call may take: a flush or finish takes only what it covers.
UInt32 inputLimit(const EState *s) {
  UInt32 avail = s->strm->avail_in;
  if (s->mode != KP_MODE_RUNNING && s->avail_in_expect < avail) avail = s->avail_in_expect;
  return avail;
}

void consume(EState *s, UInt32 n) {
  kp_stream *strm = s->strm;
  strm->next_in += n;
  strm->avail_in -= n;
  addTotal(strm->total_in_lo32, strm->total_in_hi32, n);
  if (s->mode != KP_MODE_RUNNING) s->avail_in_expect -= n;
}

// Takes a spare job for the block being taken in; it starts with the run
// carried over from the block before. False when every job is in use.
bool acquireJob(EState *s) {
  ParCompress *p = s->par;
  if (p->cur != nullptr) return true;
  if (p->nSpare == 0) return false;
  CompressJob *j = p->spare[--p->nSpare];
  j->filled = false;
  p->curLen = 0;
  if (!runIsEmpty(s)) {
    std::memset(j->buf, int(s->state_in_ch), size_t(s->state_in_len));
    p->curLen = UInt32(s->state_in_len);
  }
  p->cur = j;
  return true;
}

// A block whose input outgrows its job (long runs) is filled here instead,
// starting with the input the job holds.
void startFilling(EState *s) {
  ParCompress *p = s->par;
  clearBlock(s);
  initRun(s);
  BlockFill f(s);
  const UChar *in = p->cur->buf;
  for (UInt32 i = 0; i < p->curLen; i++) f.take(in[i]);
  f.storeTo(s);
  p->cur->filled = true;
}

// Takes input into the current job until its block is full or the input is
// used up; returns the bytes taken.
UInt32 takeInto(EState *s, const UChar *in, UInt32 avail) {
  ParCompress *p = s->par;
  if (!p->cur->filled && p->curLen == p->jobBytes) startFilling(s);
  if (p->cur->filled) {
    BlockFill f(s);
    const Int32 nblockMAX = s->nblockMAX;
    UInt32 n = 0;
    while (n < avail && f.nblock < nblockMAX) f.take(in[n++]);
    f.storeTo(s);
    return n;
  }
  UInt32 room = p->jobBytes - p->curLen;
  SplitState st{s->state_in_ch, s->state_in_len, s->nblock};
  UInt32 n = UInt32(splitScan(&st, in, avail < room ? avail : room, s->nblockMAX));
  s->state_in_ch = st.ch;
  s->state_in_len = st.len;
  s->nblock = st.nblock;
  std::memcpy(p->cur->buf + p->curLen, in, n);
  p->curLen += n;
  return n;
}

// ---------------------------------------------------------------- output

void writeHeaderIfNeeded(ParCompress *p, const EState *s) {
  if (p->headerDone) return;
  sinkBits(&p->out, KP_HDR_K, 8);
  sinkBits(&p->out, KP_HDR_P, 8);
  sinkBits(&p->out, KP_HDR_h, 8);
  sinkBits(&p->out, UInt32(KP_HDR_0 + s->blockSize100k), 8);
  p->headerDone = true;
}

bool outputEmpty(const ParCompress *p) {
  return p->outPos == p->out.len;
}

// Hands out joined bytes; returns whether any were handed out.
bool drain(EState *s) {
  ParCompress *p = s->par;
  kp_stream *strm = s->strm;
  UInt32 n = p->out.len - p->outPos;
  if (n > strm->avail_out) n = strm->avail_out;
  if (n > 0) {
    std::memcpy(strm->next_out, p->out.buf + p->outPos, n);
    p->outPos += n;
    strm->next_out += n;
    strm->avail_out -= n;
    addTotal(strm->total_out_lo32, strm->total_out_hi32, n);
  }
  if (p->outPos == p->out.len) p->outPos = p->out.len = 0;
  return n > 0;
}

CompressJob *oldest(const ParCompress *p) {
  return p->count > 0 ? p->order[p->head] : nullptr;
}

// Joins the oldest job's block to the output (which must be empty), after
// its diagnostics, and returns the job to the spares.
void joinOldest(EState *s) {
  ParCompress *p = s->par;
  CompressJob *j = oldest(p);
  UInt32 combined = ((s->combinedCRC << 1) | (s->combinedCRC >> 31)) ^ j->crc;
  if (s->verbosity >= 2) {
    kpDiag(nullptr, "    block %d: crc = 0x%08x, combined CRC = 0x%08x, size = %d\n", j->blockNo,
           j->crc, combined, j->nblock);
    kpDiag(nullptr, "%s", j->diag.text);
  }
  if (j->error != 0) KP2_kp__AssertH__fail(j->error);
  s->combinedCRC = combined;
  writeHeaderIfNeeded(p, s);
  sinkSplice(&p->out, j->buf, j->bits);
  p->head = (p->head + 1) % p->nJobs;
  p->count--;
  p->spare[p->nSpare++] = j;
}

void writeTrailer(EState *s) {
  ParCompress *p = s->par;
  writeHeaderIfNeeded(p, s);
  sinkBits(&p->out, UInt32(KP_EOS_MAGIC >> 24), 24);
  sinkBits(&p->out, UInt32(KP_EOS_MAGIC & 0xffffff), 24);
  sinkBits(&p->out, s->combinedCRC, 32);
  if (s->verbosity >= 2) kpDiag(nullptr, "    final combined CRC = 0x%08x\n   ", s->combinedCRC);
  sinkPad(&p->out);
  p->trailerDone = true;
}

// ---------------------------------------------------------------- the last blocks

// Once a finish has queued its last block nothing more is queued: workers
// that run out of jobs retire, and the caller frees their workspaces and the
// spare jobs while the last blocks are still being coded, rather than all of
// it in the end call. Each call frees one such part; false when none is left.
bool releaseSpareJob(ParCompress *p) {
  if (p->nSpare == 0) return false;
  kp_stream *h = p->hooks;
  CompressJob *j = p->spare[--p->nSpare];
  h->kpfree(h->opaque, j->buf);
  h->kpfree(h->opaque, j->diag.text);
  j->buf = nullptr;
  j->diag.text = nullptr;
  return true;
}

bool releaseRetiredWorker(ParCompress *p) {
  for (Int32 i = 0; i < p->nWorkers; i++) {
    if (p->workers[i] == nullptr || !p->queue.retired(i)) continue;
    freeCompressWorkspace(p->hooks, p->workers[i]);
    p->workers[i] = nullptr;
    return true;
  }
  return false;
}

// Waits for the oldest job, freeing what the finish no longer needs first;
// a worker that retires wakes the wait, so that its workspace goes at once.
void waitReleasing(ParCompress *p, CompressJob *old) {
  if (releaseSpareJob(p) || releaseRetiredWorker(p)) return;
  int retired = p->queue.retiredCount();
  p->queue.waitUntil([&] { return old->done || p->queue.retiredCount() != retired; });
}

// ---------------------------------------------------------------- block ends

void submit(ParCompress *p, CompressJob *j) {
  p->order[(p->head + p->count) % p->nJobs] = j;
  p->count++;
  p->queue.push(j);
}

// Ends the block being taken in. At a full block the pending run is carried
// into the next block; a flush or finish stores it in this one.
void endBlock(EState *s, bool flush) {
  ParCompress *p = s->par;
  CompressJob *j = p->cur;
  bool empty = true;
  if (j != nullptr && j->filled) {
    if (flush) flushRun(s);  // stores the run into the block
    std::memcpy(j->buf, s->block, size_t(s->nblock));
    std::memcpy(j->inUse, s->inUse, sizeof j->inUse);
    j->nblock = s->nblock;
    j->crc = s->blockCRC;
    empty = s->nblock == 0;
  } else if (j != nullptr) {
    j->inLen = p->curLen - (flush ? 0 : UInt32(s->state_in_len));
    empty = j->inLen == 0;
  }
  if (flush) initRun(s);
  if (j != nullptr && !empty) {
    j->blockNo = s->blockNo;
    submit(p, j);
  } else if (j != nullptr) {
    p->spare[p->nSpare++] = j;
  }
  p->cur = nullptr;
  p->curLen = 0;
  clearBlock(s);
  if (!flush) s->blockNo++;
  // The stream header goes out with the first block to end, even an empty one.
  if (empty && p->count == 0) writeHeaderIfNeeded(p, s);
}

// Takes what input this call may take into the current block, ending the
// block when it fills (unless the flush or finish ends it right here).
void takeInput(EState *s) {
  UInt32 n = takeInto(s, reinterpret_cast<const UChar *>(s->strm->next_in), inputLimit(s));
  consume(s, n);
  bool endsHere = s->mode != KP_MODE_RUNNING && s->avail_in_expect == 0;
  if (s->nblock >= s->nblockMAX && !endsHere) endBlock(s, false);
}

}  // namespace

bool parCompressHandle(EState *s) {
  ParCompress *p = s->par;
  bool progress = false;
  while (true) {
    progress |= drain(s);
    bool room = outputEmpty(p);
    CompressJob *old = oldest(p);
    if (room && old != nullptr && p->queue.isDone(old)) {
      joinOldest(s);
      continue;
    }

    if (inputLimit(s) > 0) {
      if (acquireJob(s)) {
        takeInput(s);
        progress = true;
        continue;
      }
      if (!room) break;  // the oldest block cannot be joined until output is taken
      p->queue.wait(old);
      continue;
    }

    if (s->mode == KP_MODE_RUNNING) {
      // Input used up: wait for output only if the call would otherwise do nothing.
      if (progress || old == nullptr || !room || s->strm->avail_out == 0) break;
      p->queue.wait(old);
      continue;
    }

    if (!p->endDone) {
      if (!runIsEmpty(s) && !acquireJob(s)) {
        if (!room) break;
        p->queue.wait(old);
        continue;
      }
      endBlock(s, true);
      p->endDone = true;
      if (s->mode == KP_MODE_FINISHING) p->queue.close();
      continue;
    }
    if (!room) break;
    if (old != nullptr) {
      if (s->mode == KP_MODE_FINISHING)
        waitReleasing(p, old);
      else
        p->queue.wait(old);
      continue;
    }
    if (s->mode == KP_MODE_FINISHING) {
      if (p->trailerDone) break;
      while (releaseSpareJob(p)) {
      }
      writeTrailer(s);
      continue;
    }
    // The flush is complete: every byte of its blocks is out; a new block begins.
    p->endDone = false;
    s->blockNo++;
    break;
  }
  return progress;
}

bool parCompressPending(const EState *s) {
  const ParCompress *p = s->par;
  if (p->count > 0 || !outputEmpty(p)) return true;
  if (s->mode == KP_MODE_FINISHING) return !p->trailerDone;
  return p->endDone;
}
