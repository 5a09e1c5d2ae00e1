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

bool jobArrays(kp_stream *strm, BlockJob *job, Int32 blockSize100k, bool small) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  job->ds = static_cast<DState *>(take(strm, sizeof(DState)));
  if (job->ds == nullptr) return false;
  job->ds->tt = nullptr;
  job->ds->ll16 = nullptr;
  job->ds->ll4 = nullptr;
  if (small) {
    job->ds->ll16 = static_cast<UInt16 *>(take(strm, n * sizeof(UInt16)));
    job->ds->ll4 = static_cast<UChar *>(take(strm, (n + 1) / 2));
    if (job->ds->ll16 == nullptr || job->ds->ll4 == nullptr) return false;
  } else {
    job->ds->tt = static_cast<UInt32 *>(take(strm, n * sizeof(UInt32)));
    if (job->ds->tt == nullptr) return false;
  }
  job->windowCap = unsigned(n * kWindowQuarters / 4);
  job->window = static_cast<char *>(take(strm, job->windowCap));
  if (job->window == nullptr) return false;
  kpDiagAttach(&job->diag, job->diagText, sizeof job->diagText);
  job->ds->diag = &job->diag;
  return true;
}

void releaseJob(kp_stream *strm, BlockJob *job) {
  if (job->ds != nullptr) {
    give(strm, job->ds->tt);
    give(strm, job->ds->ll16);
    give(strm, job->ds->ll4);
    give(strm, job->ds);
  }
  give(strm, job->window);
  job->~BlockJob();
}

}  // namespace

bool workspaceStart(ParDecompress *pd, Int32 blockSize100k) {
  kp_stream *strm = pd->strm;
  bool small = pd->shell->smallDecompress != 0;
  pd->jobs = static_cast<BlockJob *>(take(strm, sizeof(BlockJob) * std::size_t(pd->nJobs)));
  if (pd->jobs == nullptr) return false;
  for (int i = 0; i < pd->nJobs; i++) new (&pd->jobs[i]) BlockJob();
  bool ok = true;
  for (int i = 0; i < pd->nJobs && ok; i++)
    ok = jobArrays(strm, &pd->jobs[i], blockSize100k, small);
  pd->ringCap = UInt64(pd->nJobs + 1) * UInt64(blockCapacity(blockSize100k));
  if (ok) pd->ring = static_cast<UChar *>(take(strm, pd->ringCap));
  ok = ok && pd->ring != nullptr && pd->queue.start(strm, pd->workers, pd->nJobs, runJob, nullptr);
  if (!ok) workspaceRelease(pd);
  return ok;
}

void workspaceRelease(ParDecompress *pd) {
  pd->queue.stop();
  kp_stream *strm = pd->strm;
  if (pd->jobs != nullptr) {
    for (int i = 0; i < pd->nJobs; i++) releaseJob(strm, &pd->jobs[i]);
    give(strm, pd->jobs);
  }
  give(strm, pd->ring);
  pd->jobs = nullptr;
  pd->ring = nullptr;
}
