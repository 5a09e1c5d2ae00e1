// Allocation and release of a parallel decompression stream's workspace.
#include "decompress_workspace.h"

#include <new>

namespace {

void *take(kp_stream *strm, std::size_t bytes) {
  return strm->kpalloc(strm->opaque, Int32(bytes), 1);
}

void give(kp_stream *strm, void *p) {
  if (p != nullptr) strm->kpfree(strm->opaque, p);
}

void runJob(void *, WorkItem *job, int) {
  runBlockJob(static_cast<BlockJob *>(job));
}

// A decoder state with its block arrays; null (with nothing held) if memory
// is refused.
DState *newDecoder(kp_stream *strm, Int32 blockSize100k, bool small) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  DState *ds = static_cast<DState *>(take(strm, sizeof(DState)));
  if (ds == nullptr) return nullptr;
  ds->tt = nullptr;
  ds->ll16 = nullptr;
  ds->ll4 = nullptr;
  bool ok;
  if (small) {
    ds->ll16 = static_cast<UInt16 *>(take(strm, n * sizeof(UInt16)));
    ds->ll4 = static_cast<UChar *>(take(strm, (n + 1) / 2));
    ok = ds->ll16 != nullptr && ds->ll4 != nullptr;
  } else {
    ds->tt = static_cast<UInt32 *>(take(strm, n * sizeof(UInt32)));
    ok = ds->tt != nullptr;
  }
  if (ok) return ds;
  give(strm, ds->tt);
  give(strm, ds->ll16);
  give(strm, ds->ll4);
  give(strm, ds);
  return nullptr;
}

void releaseDecoder(kp_stream *strm, DState *ds) {
  if (ds == nullptr) return;
  give(strm, ds->tt);
  give(strm, ds->ll16);
  give(strm, ds->ll4);
  give(strm, ds);
}

bool jobWindow(kp_stream *strm, BlockJob *job, Int32 blockSize100k) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  job->ds = nullptr;
  job->windowCap = unsigned(n * kWindowQuarters / 4);
  job->window = static_cast<char *>(take(strm, job->windowCap));
  if (job->window == nullptr) return false;
  kpDiagAttach(&job->diag, job->diagText, sizeof job->diagText);
  return true;
}

bool decoderPool(ParDecompress *pd, Int32 blockSize100k, bool small) {
  kp_stream *strm = pd->strm;
  std::size_t slots = sizeof(DState *) * std::size_t(pd->nDecoders);
  pd->decoders = static_cast<DState **>(take(strm, slots));
  if (pd->decoders == nullptr) return false;
  for (int i = 0; i < pd->nDecoders; i++) pd->decoders[i] = nullptr;
  pd->spare = static_cast<DState **>(take(strm, slots));
  if (pd->spare == nullptr) return false;
  for (int i = 0; i < pd->nDecoders; i++) {
    pd->decoders[i] = newDecoder(strm, blockSize100k, small);
    if (pd->decoders[i] == nullptr) return false;
    pd->spare[i] = pd->decoders[i];
  }
  pd->nSpare = pd->nDecoders;
  return true;
}

}  // namespace

bool workspaceStart(ParDecompress *pd, Int32 blockSize100k) {
  kp_stream *strm = pd->strm;
  bool small = pd->shell->smallDecompress != 0;
  pd->jobs = static_cast<BlockJob *>(take(strm, sizeof(BlockJob) * std::size_t(pd->nJobs)));
  if (pd->jobs == nullptr) return false;
  for (int i = 0; i < pd->nJobs; i++) new (&pd->jobs[i]) BlockJob();
  bool ok = true;
  for (int i = 0; i < pd->nJobs && ok; i++) ok = jobWindow(strm, &pd->jobs[i], blockSize100k);
  ok = ok && decoderPool(pd, blockSize100k, small);
  pd->ringCap = ringBlocks(pd->nDecoders) * UInt64(blockCapacity(blockSize100k));
  if (ok) pd->ring = static_cast<UChar *>(take(strm, pd->ringCap));
  ok = ok && pd->ring != nullptr &&
       pd->queue.start(strm, pd->workers, pd->nJobs, runJob, nullptr, 1);
  if (!ok) workspaceRelease(pd);
  return ok;
}

void workspaceRelease(ParDecompress *pd) {
  pd->queue.stop();
  kp_stream *strm = pd->strm;
  if (pd->jobs != nullptr) {
    for (int i = 0; i < pd->nJobs; i++) {
      give(strm, pd->jobs[i].window);
      pd->jobs[i].~BlockJob();
    }
    give(strm, pd->jobs);
  }
  if (pd->decoders != nullptr)
    for (int i = 0; i < pd->nDecoders; i++) releaseDecoder(strm, pd->decoders[i]);
  give(strm, pd->decoders);
  give(strm, pd->spare);
  give(strm, pd->ring);
  pd->jobs = nullptr;
  pd->decoders = nullptr;
  pd->spare = nullptr;
  pd->nSpare = 0;
  pd->ring = nullptr;
}
