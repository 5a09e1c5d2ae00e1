// The parallel decompression engine. The main thread reads the stream header
// with the serial decoder, absorbs input into a ring while scanning it for
// markers, and starts a job at every block-marker hit. Only the job at the bit
// where the previous block really ended is accepted; when there is none, a
// job is started there, so that every odd case (the trailer, damage, a
// truncation) is decided by the serial decoder itself.
#include "parallel_decompress.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byte_totals.h"
#include "common/default_hooks.h"
#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "decompress_workspace.h"
#include "format/constants.h"
#include "kplib.h"

namespace {

constexpr UInt64 kNoLimit = ~UInt64(0);
// The windows' total up to which more than two jobs per worker are kept.
constexpr std::size_t kWideWindows = 16000000;
// Bytes a speculative job waits for before it is resumed; fewer, more
// frequent resumptions would cost more in wake-ups than they win.
constexpr UInt64 kResumeBatch = 64 * 1024;
// While at least a worker's worth of blocks waits to be handed out, new jobs
// wake a worker only once this many are queued: a wake-up can cost the
// caller's thread its processor, and the decoded blocks cover the delay.
constexpr int kWakeBatch = 4;
// The ring keeps this many bytes before its end for markers that begin there.
constexpr UInt64 kScanBack = 8;
// The most hits one scan call reports.
constexpr int kScanHits = 32;
// What a job's diagnostics start with: the decoder counts the block as its
// first; the real number is put in when the text is handed on.
constexpr char kBlockDiagPrefix[] = "\n    [1: huff+mtf ";

// ---------------------------------------------------------------- jobs

bool idle(const BlockJob *job) {
  return !job->pushed;
}

void dropDecoder(ParDecompress *pd, BlockJob *job) {
  if (job->ds == nullptr) return;
  pd->spare[pd->nSpare++] = job->ds;
  job->ds = nullptr;
}

// The front's block goes before everything queued: the caller waits for it.
void push(ParDecompress *pd, BlockJob *job) {
  bool first = job->startBit == pd->front->startBit;
  bool wake = first || pd->ready < pd->workers || ++pd->unwoken >= kWakeBatch;
  if (wake) pd->unwoken = 0;

  job->feedEnd = pd->ringEnd;
  job->pushed = first ? pd->queue.pushFirst(job, wake) : pd->queue.push(job, wake);
}

BlockJob *freeSlot(ParDecompress *pd) {
  for (int i = 0; i < pd->nJobs; i++)
    if (pd->jobs[i].slot == BlockJob::Slot::kFree) return &pd->jobs[i];
  return nullptr;
}

// Whether a finished job's block goes on past its window. Not so for the
// front once the caller has begun writing the rest itself.
bool overflowed(const ParDecompress *pd, const BlockJob *job) {
  if (job->slot != BlockJob::Slot::kLive || job->pushed || job->more != nullptr) return false;
  if (job->ds == nullptr || job->phase != BlockJob::Phase::kFinished) return false;
  if (job == pd->front && job->windowPos == job->windowLen) return false;
  return keepsDecoder(job);
}

// Moves the rest of job's block, with its decoder state, to the free job
// `cont`, whose window a worker fills next.
void startContinuation(ParDecompress *pd, BlockJob *job, BlockJob *cont) {
  cont->ds = job->ds;
  job->ds = nullptr;
  cont->ds->strm = &cont->io;
  cont->ds->diag = &cont->diag;
  kpDiagClear(&cont->diag);
  cont->ring = pd->ring;
  cont->ringCap = pd->ringCap;
  cont->feedEnd = job->feedEnd;
  cont->startBit = job->startBit;
  cont->cursor = job->cursor;
  cont->phase = BlockJob::Phase::kOutput;
  cont->result = KP_OK;
  cont->starved = false;
  cont->windowLen = 0;
  cont->outCorrupt = false;
  cont->outComplete = false;
  cont->internalError = 0;
  cont->endBuff = job->endBuff;
  cont->endLive = job->endLive;
  cont->slot = BlockJob::Slot::kLive;
  cont->pushed = false;
  cont->heldFrom = job->cursor;
  cont->windowPos = 0;
  cont->diagShown = 0;
  cont->more = nullptr;
  cont->continuation = true;
  cont->fresh = false;
  cont->home = -1;
  job->more = cont;
  push(pd, cont);
}

// Gives every block that outgrew its window a continuation while free jobs
// last; a front left without one is finished by the caller's thread.
void continueOverflows(ParDecompress *pd) {
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (!overflowed(pd, job)) continue;
    BlockJob *cont = freeSlot(pd);
    if (cont == nullptr) return;
    startContinuation(pd, job, cont);
  }
}

// Notes the jobs the workers have finished; zombies become free, and so do
// the decoder states of blocks that are all in their windows.
void pollJobs(ParDecompress *pd) {
  pd->finishedSeen = pd->queue.finishedCount();
  pd->dirty = true;
  pd->queue.locked([&] {
    for (int i = 0; i < pd->nJobs; i++) {
      BlockJob *job = &pd->jobs[i];
      if (job->pushed && job->done) job->pushed = false;
    }
  });
  pd->ready = 0;
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (job->pushed) continue;
    if (job->slot == BlockJob::Slot::kLive && job->phase == BlockJob::Phase::kFinished) pd->ready++;
    if (job->slot == BlockJob::Slot::kZombie) {
      job->slot = BlockJob::Slot::kFree;
      dropDecoder(pd, job);
    }
    if (job->slot == BlockJob::Slot::kLive) {
      job->heldFrom = job->cursor;
      if (!keepsDecoder(job)) dropDecoder(pd, job);
    }
  }
  continueOverflows(pd);
}

void discard(ParDecompress *pd, BlockJob *job) {
  job->slot = job->pushed ? BlockJob::Slot::kZombie : BlockJob::Slot::kFree;
  if (!job->pushed) dropDecoder(pd, job);
}

// Drops every job of the block that starts at `bit`: its first and its
// continuations.
void discardBlock(ParDecompress *pd, UInt64 bit) {
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (job->slot == BlockJob::Slot::kLive && job->startBit == bit) discard(pd, job);
  }
}

// The first job of the block that starts at `bit`.
BlockJob *liveJobAt(ParDecompress *pd, UInt64 bit) {
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (job->slot == BlockJob::Slot::kLive && job->startBit == bit && !job->continuation)
      return job;
  }
  return nullptr;
}

// A job for a block whose marker begins at `bit`: the bsLive low bits of
// bsBuff, then the input from absolute offset `cursor` on. A decoder state
// must be spare.
void startJob(ParDecompress *pd, BlockJob *job, UInt64 bit, UInt64 cursor, UInt32 bsBuff,
              Int32 bsLive) {
  DState *shell = pd->shell;
  job->ds = pd->spare[--pd->nSpare];
  job->ds->diag = &job->diag;
  blockDecodeReset(job->ds, &job->io, shell->blockSize100k, shell->smallDecompress,
                   shell->verbosity, bsBuff, bsLive);
  kpDiagClear(&job->diag);
  job->ring = pd->ring;
  job->ringCap = pd->ringCap;
  job->feedEnd = cursor;
  job->startBit = bit;
  job->cursor = cursor;
  job->phase = BlockJob::Phase::kParse;
  job->result = KP_OK;
  job->starved = true;
  job->windowLen = 0;
  job->outCorrupt = false;
  job->outComplete = false;
  job->internalError = 0;
  job->slot = BlockJob::Slot::kLive;
  job->pushed = false;
  job->heldFrom = cursor;
  job->windowPos = 0;
  job->diagShown = 0;
  job->more = nullptr;
  job->continuation = false;
  job->fresh = true;
  job->startBuff = bsBuff;
  job->startLive = bsLive;
  job->home = -1;
}

// An end-of-stream hit still limits the input unless the chain has read past
// it as block data; the front's own start is its trailer being read.
bool eosActive(const ParDecompress *pd, UInt64 hit, UInt64 chainBit) {
  return hit >= chainBit || hit == pd->front->startBit;
}

// Drops the jobs and hits that lie inside what the chain has read already.
void discardBefore(ParDecompress *pd, UInt64 bit) {
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (job->startBit != pd->front->startBit && job->slot == BlockJob::Slot::kLive &&
        job->startBit < bit)
      discard(pd, job);
  }
  while (pd->candCount > 0 && pd->cand[pd->candHead] < bit) {
    pd->candHead = (pd->candHead + 1) % ParDecompress::kMaxCandidates;
    pd->candCount--;
  }
  int kept = 0;
  for (int i = 0; i < pd->eosCount; i++)
    if (eosActive(pd, pd->eos[i], bit)) pd->eos[kept++] = pd->eos[i];
  pd->eosCount = kept;
}

// Takes the front's read position once it is idle.
void updateChain(ParDecompress *pd) {
  BlockJob *f = pd->front;
  if (!idle(f) || f->phase != BlockJob::Phase::kParse) return;
  UInt64 at = blockBitPosition(f->ds, f->cursor);
  if (at > pd->chainBit) pd->chainBit = at;
  discardBefore(pd, pd->chainBit);
}

// ---------------------------------------------------------------- input

// The first ring byte still needed by a job, a hit or the scan.
UInt64 ringLow(const ParDecompress *pd) {
  UInt64 low = pd->ringEnd >= kScanBack ? pd->ringEnd - kScanBack : 0;
  for (int i = 0; i < pd->nJobs; i++) {
    const BlockJob *job = &pd->jobs[i];
    if (job->slot != BlockJob::Slot::kFree) low = std::min(low, job->heldFrom);
  }
  if (pd->candCount > 0) low = std::min(low, pd->cand[pd->candHead] / 8);
  return low;
}

UInt64 ringRoom(const ParDecompress *pd) {
  return pd->ringCap - (pd->ringEnd - ringLow(pd));
}

// Input must not be taken beyond the trailer that an end-of-stream hit would
// begin, until the chain has passed that hit.
UInt64 eosLimit(const ParDecompress *pd) {
  UInt64 limit = kNoLimit;
  for (int i = 0; i < pd->eosCount; i++)
    limit = std::min(limit, (pd->eos[i] + KP_MAGIC_BITS + 32 + 7) / 8);
  return limit;
}

void record(ParDecompress *pd, const MarkerHit &hit) {
  pd->lastHit = hit.bit;
  if (hit.endOfStream) {
    if (!eosActive(pd, hit.bit, pd->chainBit)) return;
    if (pd->eosCount < ParDecompress::kMaxEos) pd->eos[pd->eosCount++] = hit.bit;
    return;
  }
  // Block hits are only guesses: one that finds no room is simply not tried.
  if (hit.bit < pd->chainBit) return;
  if (pd->candCount == ParDecompress::kMaxCandidates) return;
  pd->cand[(pd->candHead + pd->candCount) % ParDecompress::kMaxCandidates] = hit.bit;
  pd->candCount++;
}

void copyToRing(ParDecompress *pd, const char *p, UInt64 n) {
  UInt64 off = pd->ringEnd % pd->ringCap;
  UInt64 first = std::min(n, pd->ringCap - off);
  std::memcpy(pd->ring + off, p, first);
  std::memcpy(pd->ring, p + first, n - first);
}

// Scans n bytes at p (the next bytes of the stream) and puts them in the ring.
void takeScanned(ParDecompress *pd, const char *p, UInt64 n) {
  const UChar *u = reinterpret_cast<const UChar *>(p);
  UInt64 done = 0;
  while (done < n) {
    MarkerHit hits[kScanHits];
    int nHits = 0;
    done += pd->scan.scan(u + done, n - done, hits, kScanHits, &nHits);
    for (int i = 0; i < nHits; i++) record(pd, hits[i]);
  }
  copyToRing(pd, p, n);
  pd->ringEnd += n;
}

// Whether the hit list has room for another scan's hits. A hit dropped for
// want of room leaves its block to be decoded on the chain, after the one
// before it, so input waits instead; the front, if it starves meanwhile, is
// fed straight from the caller.
bool roomForHits(const ParDecompress *pd) {
  return pd->candCount + kScanHits <= ParDecompress::kMaxCandidates;
}

// Moves up to a step of input from the caller into the ring, as far as room,
// the hit list and the end-of-stream limit allow. False when nothing moved.
bool absorb(ParDecompress *pd) {
  kp_stream *strm = pd->strm;
  UInt64 step = 0;

  while (strm->avail_in > 0 && roomForHits(pd) && step < kAbsorbStep) {
    UInt64 limit = eosLimit(pd);
    UInt64 n = std::min<UInt64>({strm->avail_in, ringRoom(pd), kAbsorbStep - step});
    if (limit != kNoLimit) n = std::min(n, limit > pd->ringEnd ? limit - pd->ringEnd : 0);
    if (n == 0) break;
    // Scan first: an end-of-stream hit lowers the limit for the bytes after it.
    MarkerHit hits[kScanHits];
    int nHits = 0;
    const UChar *u = reinterpret_cast<const UChar *>(strm->next_in);
    UInt64 took = pd->scan.scan(u, n, hits, kScanHits, &nHits);
    for (int i = 0; i < nHits; i++) record(pd, hits[i]);
    copyToRing(pd, strm->next_in, took);
    pd->ringEnd += took;
    strm->next_in += took;
    strm->avail_in -= unsigned(took);
    addTotal(strm->total_in_lo32, strm->total_in_hi32, UInt32(took));
    step += took;
    pd->dirty = true;
  }
  return step > 0;
}

// Gives block hits to free jobs; the chain reuses the slot of the block it
// has just handed out, so it never waits for one.
void launch(ParDecompress *pd) {
  while (pd->candCount > 0) {
    UInt64 bit = pd->cand[pd->candHead];
    if (bit >= pd->chainBit && bit != pd->front->startBit && liveJobAt(pd, bit) == nullptr) {
      BlockJob *job = freeSlot(pd);
      if (job == nullptr || pd->nSpare == 0) return;
      UInt64 byte = bit / 8;
      Int32 live = Int32(bit % 8 == 0 ? 0 : 8 - bit % 8);
      UInt32 partial = live > 0 ? pd->ring[byte % pd->ringCap] : 0;
      startJob(pd, job, bit, byte + (live > 0 ? 1 : 0), partial, live);
    }
    pd->candHead = (pd->candHead + 1) % ParDecompress::kMaxCandidates;
    pd->candCount--;
  }
}

// Whether the front is the only block in flight, with no hit waiting for a
// job: nothing else could use the caller's thread meanwhile.
bool alone(const ParDecompress *pd) {
  if (pd->candCount > 0) return false;
  for (int i = 0; i < pd->nJobs; i++) {
    const BlockJob *job = &pd->jobs[i];
    if (job != pd->front && job->slot == BlockJob::Slot::kLive) return false;
  }
  return true;
}

// A parsed front that is alone in flight goes to no worker: its output stage
// runs in the caller's thread straight into the caller's window, as on one
// thread, with no wake-up and no window to fill and copy.
bool outputHere(ParDecompress *pd, BlockJob *f) {
  if (f->phase != BlockJob::Phase::kOutput || !alone(pd)) return false;
  f->phase = BlockJob::Phase::kFinished;
  f->windowLen = 0;
  f->windowPos = 0;
  return true;
}

// Parses the front in the caller's thread as far as the ring goes.
void parseFrontHere(ParDecompress *pd, BlockJob *f) {
  f->fresh = false;
  f->feedEnd = pd->ringEnd;
  runBlockJob(f, true);
  f->heldFrom = f->cursor;
  pd->dirty = true;
  if (f->phase == BlockJob::Phase::kOutput && !outputHere(pd, f)) push(pd, f);
}

// Sends idle jobs that wait for input back to the workers once enough of it
// is there. The front takes a few new bytes in this thread instead: a
// worker's wake-up would cost more, and the caller may be waiting for it;
// so it does all of its block when it is alone and no more input comes.
// While more of the caller's input is about to be taken (`moreComing`), only
// blocks that look complete go: a part would starve at the step's end.
void resume(ParDecompress *pd, bool moreComing) {
  for (int i = 0; i < pd->nJobs; i++) {
    BlockJob *job = &pd->jobs[i];
    if (job->slot != BlockJob::Slot::kLive || !idle(job) || !job->starved) continue;
    if (job->cursor >= pd->ringEnd) continue;
    // A later hit suggests the job's block is all there.
    bool batch =
        pd->lastHit > job->startBit || (!moreComing && pd->ringEnd - job->cursor >= kResumeBatch);
    bool here = job == pd->front && (!batch || (!moreComing && alone(pd)));
    if (here)
      parseFrontHere(pd, job);
    else if (batch)
      push(pd, job);
  }
}

void waitForZombies(ParDecompress *pd) {
  pd->queue.waitUntil([&] {
    for (int i = 0; i < pd->nJobs; i++) {
      const BlockJob *job = &pd->jobs[i];
      if (job->slot == BlockJob::Slot::kZombie && job->pushed && !job->done) return false;
    }
    return true;
  });
  pollJobs(pd);
}

// The front wants input that the ring cannot take. An end-of-stream hit
// inside the front's data stops being a limit as soon as the front has read
// past it, so this is left for a ring held up by discarded jobs still
// running: the front then gets exactly the bytes it asks for, as the serial
// decoder would, straight from the caller.
void feedFront(ParDecompress *pd) {
  kp_stream *strm = pd->strm;
  BlockJob *f = pd->front;
  UInt64 room = ringRoom(pd);
  if (room == 0) {
    waitForZombies(pd);
    room = ringRoom(pd);
  }
  UInt64 n = std::min<UInt64>(strm->avail_in, room);
  f->fresh = false;
  f->io.next_in = strm->next_in;
  f->io.avail_in = unsigned(n);
  Int32 r = KP_OK;
  try {
    r = decompressStep(f->ds);
  } catch (const KpInternalError &e) {
    // Reported by the caller's loop once the block's diagnostics are out.
    f->internalError = e.errcode;
  }
  UInt64 took = n - f->io.avail_in;
  takeScanned(pd, strm->next_in, took);
  strm->next_in += took;
  strm->avail_in -= unsigned(took);
  addTotal(strm->total_in_lo32, strm->total_in_hi32, UInt32(took));
  f->cursor = pd->ringEnd;
  f->heldFrom = pd->ringEnd;
  pd->dirty = true;
  if (r != KP_OK || f->internalError != 0) {
    f->result = r;
    f->phase = BlockJob::Phase::kFinished;
    f->starved = false;
    keepBlockEnd(f);
  } else if (f->ds->state == ST_EMIT_BLOCK) {
    // The output stage runs on a worker, as for every other block, unless
    // the front is alone.
    f->phase = BlockJob::Phase::kOutput;
    f->starved = false;
    if (!outputHere(pd, f)) push(pd, f);
  }
  updateChain(pd);
}

// ---------------------------------------------------------------- output

// Writes the front's diagnostics not yet written, with its real block number.
void showDiag(ParDecompress *pd, BlockJob *f) {
  const char *text = f->diag.text;
  UInt32 len = f->diag.len;
  if (f->diagShown == 0 && len >= sizeof kBlockDiagPrefix - 1 &&
      std::memcmp(text, kBlockDiagPrefix, sizeof kBlockDiagPrefix - 1) == 0) {
    kpDiag(pd->shell->diag, "\n    [%d: huff+mtf ", pd->shell->currBlockNo + 1);
    f->diagShown = sizeof kBlockDiagPrefix - 1;
  }
  if (f->diagShown < len)
    kpDiag(pd->shell->diag, "%.*s", int(len - f->diagShown), text + f->diagShown);
  f->diagShown = len;
}

void give(kp_stream *strm, const char *p, unsigned n) {
  if (n == 0) return;  // the caller's window may be a null pointer then
  std::memcpy(strm->next_out, p, n);
  strm->next_out += n;
  strm->avail_out -= n;
  addTotal(strm->total_out_lo32, strm->total_out_hi32, n);
}

// The block CRC check and the combined CRC, as the serial stream does them.
bool closeBlock(ParDecompress *pd, BlockJob *f) {
  DState *s = pd->shell;
  UInt32 crc = ~f->blockCRC;
  if (s->verbosity >= 3) kpDiag(s->diag, " {0x%08x, 0x%08x}", f->storedBlockCRC, crc);
  if (s->verbosity >= 2) kpDiag(s->diag, "]");
  if (crc != f->storedBlockCRC) return false;
  s->calculatedCombinedCRC = (s->calculatedCombinedCRC << 1) | (s->calculatedCombinedCRC >> 31);
  s->calculatedCombinedCRC ^= crc;
  s->currBlockNo++;
  return true;
}

// The chain needs a decoder state and none is spare: it takes back the one
// of the waiting job furthest ahead, or waits for a worker to finish a job.
void needDecoder(ParDecompress *pd) {
  while (pd->nSpare == 0) {
    BlockJob *victim = nullptr;
    for (int i = 0; i < pd->nJobs; i++) {
      BlockJob *job = &pd->jobs[i];
      if (job->startBit == pd->front->startBit || job->slot != BlockJob::Slot::kLive ||
          job->pushed || job->ds == nullptr)
        continue;
      if (victim == nullptr || job->startBit > victim->startBit) victim = job;
    }
    if (victim != nullptr) {
      discardBlock(pd, victim->startBit);
      continue;
    }
    unsigned seen = pd->finishedSeen;
    pd->queue.waitUntil([&] { return pd->queue.finishedCount() != seen; });
    pollJobs(pd);
  }
}

// Makes the front's continuation the front.
void passOn(ParDecompress *pd) {
  BlockJob *f = pd->front;
  pd->front = f->more;
  f->more = nullptr;
  f->slot = BlockJob::Slot::kFree;
  if (pd->ready > 0) pd->ready--;
  pd->dirty = true;
}

// Moves the chain to the block that begins where the front ended.
void advanceChain(ParDecompress *pd) {
  BlockJob *f = pd->front;
  UInt64 cursor = f->cursor;
  UInt64 end = 8 * cursor - UInt64(f->endLive);
  UInt32 bsBuff = f->endBuff;
  Int32 bsLive = f->endLive;
  dropDecoder(pd, f);
  if (pd->ready > 0) pd->ready--;
  pd->chainBit = end;
  BlockJob *next = liveJobAt(pd, end);
  if (next == nullptr) {
    // The front's slot stays taken meanwhile: a continuation must not get it.
    needDecoder(pd);
    next = f;
    startJob(pd, next, end, cursor, bsBuff, bsLive);
  } else {
    f->slot = BlockJob::Slot::kFree;
  }
  pd->front = next;
  pd->dirty = true;
  discardBefore(pd, end);
}

enum class Hand { kOutFull, kBlockDone, kMore, kError };

// Hands out the front's bytes: the window, then, if the block did not fit,
// the rest of the output stage straight into the caller's window.
Hand handOut(ParDecompress *pd, BlockJob *f) {
  kp_stream *strm = pd->strm;
  unsigned n = std::min(f->windowLen - f->windowPos, strm->avail_out);
  give(strm, f->window + f->windowPos, n);
  f->windowPos += n;
  if (f->windowPos < f->windowLen) return Hand::kOutFull;
  if (f->outCorrupt) return Hand::kError;
  if (!f->outComplete) {
    if (f->more != nullptr) return Hand::kMore;
    unsigned written = 0;
    bool sound = blockOutput(f->ds, strm->next_out, strm->avail_out, &written);
    strm->next_out += written;
    strm->avail_out -= written;
    addTotal(strm->total_out_lo32, strm->total_out_hi32, written);
    if (!sound) return Hand::kError;
    if (!blockOutputDone(f->ds)) return Hand::kOutFull;
    f->outComplete = true;
    keepBlockEnd(f);
  }
  return closeBlock(pd, f) ? Hand::kBlockDone : Hand::kError;
}

int fail(ParDecompress *pd, int code) {
  pd->sticky = code;
  return code;
}

int closeStream(ParDecompress *pd, BlockJob *f) {
  DState *s = pd->shell;
  s->storedCombinedCRC = f->storedCombinedCRC;
  if (s->verbosity >= 3)
    kpDiag(s->diag, "\n    combined CRCs: stored = 0x%08x, computed = 0x%08x", s->storedCombinedCRC,
           s->calculatedCombinedCRC);
  pd->ended = true;
  s->state = ST_STREAM_ENDED;
  return s->calculatedCombinedCRC == s->storedCombinedCRC ? KP_STREAM_END : KP_DATA_ERROR;
}

// The engine's budget: about 8 MB per worker plus 24 MB.
std::size_t budgetFor(int workers) {
  return std::size_t(8000000) * std::size_t(workers) + 24000000;
}

// Decoder states: one per worker and two more, for the front and for a job
// that waits for input; with small blocks, up to one more per worker, as a
// quarter of the budget allows: blocks queued ready to parse keep workers
// busy while the caller's thread is slow to hand out the next ones.
int decodersFor(int workers, Int32 blockSize100k) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  std::size_t fit = budgetFor(workers) / 4 / (sizeof(DState) + 5 * n);
  std::size_t least = std::size_t(workers) + 2;
  return int(std::max(least, std::min(fit, least + std::size_t(workers))));
}

// Decoder states of the workers' own, one each, where they fit beside the
// others in that quarter of the budget: with small blocks, whose arrays a
// worker's cache holds.
int homesFor(int workers, Int32 blockSize100k) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  std::size_t fit = budgetFor(workers) / 4 / (sizeof(DState) + 5 * n);
  std::size_t decoders = std::size_t(decodersFor(workers, blockSize100k));
  return decoders + std::size_t(workers) <= fit ? workers : 0;
}

// Blocks in flight, each with a window. Block times vary widely and the chain
// waits for the slowest, so the engine keeps as many as its budget of about
// 8 MB per worker plus 24 MB allows once the decoder states and the ring are
// paid for (reckoned in fast mode, so small mode takes less), at most four
// per worker and four more, and at least one per decoder state. Beyond two
// per worker and four, only while their windows total under kWideWindows:
// large blocks give the workers enough lead with fewer, and every window a
// worker fills is fresh memory that takes its time to touch and to free.
int jobsFor(int workers, Int32 blockSize100k) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  std::size_t decoders = std::size_t(decodersFor(workers, blockSize100k));
  std::size_t states = decoders + std::size_t(homesFor(workers, blockSize100k));
  std::size_t fixed = states * (sizeof(DState) + 4 * n) + ringBlocks(int(decoders)) * n;
  std::size_t window = n * kWindowQuarters / 4;
  std::size_t perJob = sizeof(BlockJob) + window;
  std::size_t budget = budgetFor(workers);
  std::size_t room = budget > fixed ? (budget - fixed) / perJob : 0;
  std::size_t lead = 2 * std::size_t(workers) + 4;
  std::size_t most = 4 * std::size_t(workers) + 4;
  // A digit of 0 (a header not read) has no windows to count.
  if (window > 0) most = std::max(lead, std::min(most, kWideWindows / window));
  return int(std::max(std::min(room, most), decoders));
}

// ---------------------------------------------------------------- header

// Reads the four header bytes with the serial decoder. The shell gets stand-in
// array pointers so that the header step does not allocate the block arrays:
// the jobs have their own.
int readHeader(ParDecompress *pd) {
  kp_stream *strm = pd->strm;
  DState *s = pd->shell;
  unsigned before = strm->avail_in;
  unsigned want = 4 - unsigned(strm->total_in_lo32);
  unsigned lim = std::min(before, want);
  strm->avail_in = lim;
  s->tt = reinterpret_cast<UInt32 *>(s->unzftab);
  s->ll16 = reinterpret_cast<UInt16 *>(s->unzftab);
  s->ll4 = reinterpret_cast<UChar *>(s->unzftab);
  Int32 r = reportingInternalErrors([&] { return decompressStep(s); });
  s->tt = nullptr;
  s->ll16 = nullptr;
  s->ll4 = nullptr;
  strm->avail_in = before - (lim - strm->avail_in);
  if (r != KP_OK) return fail(pd, r);
  if (s->state != ST_BLOCK_SIG_1) return KP_OK;

  pd->nJobs = jobsFor(pd->workers, s->blockSize100k);
  pd->nDecoders = decodersFor(pd->workers, s->blockSize100k);
  pd->nHomes = homesFor(pd->workers, s->blockSize100k);
  if (!workspaceStart(pd, s->blockSize100k)) return fail(pd, KP_MEM_ERROR);
  pd->started = true;
  pd->ringEnd = 4;
  pd->scan.reset(4);
  pd->chainBit = 32;
  pd->front = &pd->jobs[0];
  startJob(pd, pd->front, 32, 4, 0, 0);
  return KP_OK;
}

// One pass of the bookkeeping: finished jobs, input, new jobs, resumptions.
// Nothing is walked while nothing has changed: most calls only hand out the
// front's bytes.
void turn(ParDecompress *pd) {
  if (pd->queue.finishedCount() != pd->finishedSeen) pollJobs(pd);
  if (pd->dirty) updateChain(pd);
  bool more = true;
  while (more) {
    more = pd->strm->avail_in > 0 && absorb(pd) && pd->strm->avail_in > 0;
    // Jobs queued without a wake-up get one as soon as the blocks waiting to
    // be handed out no longer cover the delay.
    if (pd->unwoken > 0 && pd->ready < pd->workers) {
      pd->unwoken = 0;
      pd->queue.wakeIdle();
    }
    if (!pd->dirty) continue;
    launch(pd);
    resume(pd, more);
    // The parts held back go once no more input comes in this turn.
    pd->dirty = more;
  }
}

// Waits for the front, or for any other job to finish first: its decoder
// state, its slot or the input it starved for lets the caller start more
// work, so that no worker idles behind a slow front.
void waitForFront(ParDecompress *pd, BlockJob *f) {
  unsigned seen = pd->finishedSeen;
  pd->queue.waitUntil([&] { return f->done || pd->queue.finishedCount() != seen; });
}

}  // namespace

int parDecompressInit(DState *s, int workers) {
  kp_stream *strm = s->strm;
  void *mem = strm->kpalloc(strm->opaque, Int32(sizeof(ParDecompress)), 1);
  if (mem == nullptr) return KP_MEM_ERROR;
  ParDecompress *pd = new (mem) ParDecompress();
  pd->strm = strm;
  pd->shell = s;
  pd->workers = workers;
  s->par = pd;
  return KP_OK;
}

int parDecompress(DState *s) {
  ParDecompress *pd = s->par;
  if (pd->ended) return KP_SEQUENCE_ERROR;
  if (pd->sticky != KP_OK) return pd->sticky;
  if (!pd->started) {
    int r = readHeader(pd);
    if (r != KP_OK || !pd->started) return r;
  }
  kp_stream *strm = pd->strm;
  while (true) {
    turn(pd);
    BlockJob *f = pd->front;
    if (!idle(f)) {
      waitForFront(pd, f);
      continue;
    }
    showDiag(pd, f);
    if (f->internalError != 0) KP2_kp__AssertH__fail(f->internalError);
    if (f->phase == BlockJob::Phase::kParse) {
      if (f->cursor < pd->ringEnd) {
        pd->dirty = true;  // resumed by the next turn
        continue;
      }
      if (strm->avail_in == 0) return KP_OK;
      feedFront(pd);
      continue;
    }
    if (f->phase == BlockJob::Phase::kOutput) {
      pd->dirty = true;  // pushed for its output by the next turn
      continue;
    }
    if (f->result == KP_STREAM_END) return closeStream(pd, f);
    if (f->result != KP_OK) return fail(pd, f->result);
    Hand h = handOut(pd, f);
    if (h == Hand::kError) return fail(pd, KP_DATA_ERROR);
    if (h == Hand::kOutFull) return KP_OK;
    if (h == Hand::kMore)
      passOn(pd);
    else
      advanceChain(pd);
  }
}

void parDecompressEnd(DState *s) {
  ParDecompress *pd = s->par;
  if (pd == nullptr) return;
  kp_stream *strm = pd->strm;
  workspaceRelease(pd);
  pd->~ParDecompress();
  strm->kpfree(strm->opaque, pd);
  s->par = nullptr;
}

std::size_t parDecompressMemory(bool small, int digit, int workers) {
  std::size_t n = std::size_t(blockCapacity(digit));
  std::size_t jobs = std::size_t(jobsFor(workers, digit));
  std::size_t decoders = std::size_t(decodersFor(workers, digit));
  std::size_t states = decoders + std::size_t(homesFor(workers, digit));
  std::size_t arrays = small ? n * sizeof(UInt16) + (n + 1) / 2 : n * sizeof(UInt32);
  std::size_t fixed = sizeof(ParDecompress) + jobs * (sizeof(BlockJob) + sizeof(WorkItem *)) +
                      std::size_t(workers) * sizeof(std::thread) + 3 * states * sizeof(DState *) +
                      (2 * states + jobs + 1) * sizeof(Slab);  // at most a slab per piece
  std::size_t buffers = states * (sizeof(DState) + arrays) + jobs * (n * kWindowQuarters / 4) +
                        ringBlocks(int(decoders)) * n;
  // A large slab takes up to two large pages more: its rounding to whole
  // large pages, and the one its buffers may start into.
  return fixed + buffers + buffers / kLargeRequest * 2 * kLargePage;
}
