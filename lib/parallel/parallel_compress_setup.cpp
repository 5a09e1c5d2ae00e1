// Starting and stopping the parallel compression engine: everything it uses
// is allocated here, on the caller's thread, through the stream's hooks.
#include <new>

#include "compress/workspace.h"
#include "parallel_compress.h"
#include "parallel_compress_state.h"

namespace {

// Jobs per worker: one being coded while the next waits its turn. Blocks are
// joined in order, so a slow block holds up the spares of the ones after it;
// more jobs, up to the shared allowance below, keep the workers busy then.
constexpr Int32 kJobsPerWorker = 2;
constexpr UInt64 kSharedJobBytes = 28u << 20;

// Each worker gets at most one extra job. With jobs of 1000000 bytes the allowance covers 29: 8
// workers get 16 + 8 = 24 jobs, while 40 workers get 80 + 29 = 109.
Int32 jobCount(Int32 workers, UInt32 jobBytes) {
  UInt64 extra = kSharedJobBytes / jobBytes;
  if (extra > UInt64(workers)) extra = UInt64(workers);
  return workers * kJobsPerWorker + Int32(extra);
}
constexpr UInt32 kDiagBytes = 4096;

// The hook takes its size as an Int32, so a larger request is refused here rather than passed on
// as a wrapped value.
void *take(kp_stream *h, UInt64 bytes) {
  if (bytes > 0x7fffffffu) return nullptr;
  return h->kpalloc(h->opaque, Int32(bytes), 1);
}

void give(kp_stream *h, void *p) {
  if (p != nullptr) h->kpfree(h->opaque, p);
}

// The worker number selects the workspace, so jobs running at the same time under different
// numbers never share an EState.
void workerTask(void *owner, WorkItem *item, int worker) {
  ParCompress *p = static_cast<ParCompress *>(owner);
  runCompressJob(p->workers[worker], static_cast<CompressJob *>(item));
}

// Takes apart a complete engine or one whose start failed at any step, relying on null for
// whatever was not obtained. The queue stops first, because workers use the workspaces and job
// buffers freed below.
void freeAll(ParCompress *p) {
  kp_stream *h = p->hooks;
  p->queue.stop();
  if (p->workers != nullptr)
    for (Int32 i = 0; i < p->nWorkers; i++)
      if (p->workers[i] != nullptr) freeCompressWorkspace(h, p->workers[i]);
  give(h, p->workers);
  if (p->jobs != nullptr) {
    for (Int32 i = 0; i < p->nJobs; i++) {
      give(h, p->jobs[i].buf);
      give(h, p->jobs[i].diag.text);
      p->jobs[i].~CompressJob();
    }
  }
  give(h, p->jobs);
  give(h, p->spare);
  give(h, p->order);
  give(h, p->fillBlock);
  give(h, p->out.buf);
  // The engine was built by placement new in hook memory, so its destructor is called by hand
  // before the memory goes back; h was copied out earlier because p is gone after this.
  p->~ParCompress();
  give(h, p);
}

bool allocateWorkers(ParCompress *p, const EState *s) {
  p->workers = static_cast<EState **>(take(p->hooks, UInt64(p->nWorkers) * sizeof(EState *)));
  if (p->workers == nullptr) return false;
  // freeAll tests every slot, so all are null before the first workspace can fail.
  for (Int32 i = 0; i < p->nWorkers; i++) p->workers[i] = nullptr;
  for (Int32 i = 0; i < p->nWorkers; i++) {
    EState *w = newCompressWorkspace(p->hooks, s->blockSize100k);
    if (w == nullptr) return false;
    // Workers get no stream and no engine pointer; runCompressJob points diag at the job's own
    // buffer for each block. The settings are copied, so a worker need not read the caller's
    // state.
    w->strm = nullptr;
    w->par = nullptr;
    w->diag = nullptr;
    w->verbosity = s->verbosity;
    w->workFactor = s->workFactor;
    w->blockNo = 0;
    p->workers[i] = w;
  }
  return true;
}

bool allocateJobs(ParCompress *p) {
  kp_stream *h = p->hooks;
  p->jobs = static_cast<CompressJob *>(take(h, UInt64(p->nJobs) * sizeof(CompressJob)));
  p->spare = static_cast<CompressJob **>(take(h, UInt64(p->nJobs) * sizeof(CompressJob *)));
  p->order = static_cast<CompressJob **>(take(h, UInt64(p->nJobs) * sizeof(CompressJob *)));
  // The jobs are not constructed yet, so they are freed and nulled here; otherwise freeAll would
  // read and destroy raw memory. The two pointer arrays hold nothing owned and are left to
  // freeAll.
  if (p->jobs == nullptr || p->spare == nullptr || p->order == nullptr) {
    give(h, p->jobs);
    p->jobs = nullptr;
    return false;
  }
  // A separate pass, so that every job is constructed with null buffers before any buffer request
  // can fail.
  for (Int32 i = 0; i < p->nJobs; i++) {
    CompressJob *j = new (&p->jobs[i]) CompressJob();
    j->buf = nullptr;
    j->diag.text = nullptr;
    j->diag.cap = 0;
  }
  for (Int32 i = 0; i < p->nJobs; i++) {
    CompressJob *j = &p->jobs[i];
    j->buf = static_cast<UChar *>(take(h, p->jobBytes));
    char *text = static_cast<char *>(take(h, kDiagBytes));
    // The text is not attached to the job yet, so it is given back here; buf already belongs to
    // the job and is freed by freeAll.
    if (j->buf == nullptr || text == nullptr) {
      give(h, text);
      return false;
    }
    kpDiagAttach(&j->diag, text, kDiagBytes);
    p->spare[p->nSpare++] = j;
  }
  return true;
}

// A failure needs no cleanup here, as both pointers are already stored where freeAll finds them.
// The output buffer is as large as a job's, since a block is joined only after the previous output
// has drained.
bool allocateBuffers(ParCompress *p, const EState *s) {
  p->fillBlock = static_cast<UChar *>(take(p->hooks, UInt64(blockCapacity(s->blockSize100k))));
  p->out.buf = static_cast<UChar *>(take(p->hooks, p->jobBytes));
  return p->fillBlock != nullptr && p->out.buf != nullptr;
}

}  // namespace

bool parCompressStart(EState *s, int workers) {
  kp_stream *h = s->strm;
  void *mem = take(h, sizeof(ParCompress));
  if (mem == nullptr) return false;
  ParCompress *p = new (mem) ParCompress();
  // Everything freeAll reads is set before the first allocation that can lead to it. jobBytes
  // comes before nJobs, which is computed from it.
  p->hooks = h;
  p->workers = nullptr;
  p->nWorkers = workers;
  p->jobs = nullptr;
  p->jobBytes = compressJobBufferBytes(s->blockSize100k);
  p->nJobs = jobCount(workers, p->jobBytes);
  p->spare = nullptr;
  p->nSpare = 0;
  p->order = nullptr;
  p->head = 0;
  p->count = 0;
  p->cur = nullptr;
  p->curLen = 0;
  p->fillBlock = nullptr;
  p->out = BitSink{nullptr, 0, 0, 0};
  p->outPos = 0;
  p->headerDone = false;
  p->endDone = false;
  p->trailerDone = false;

  // The steps run left to right and stop at the first failure; the queue is last, so workers start
  // only when their workspaces and the jobs exist.
  if (!allocateWorkers(p, s) || !allocateJobs(p) || !allocateBuffers(p, s) ||
      !p->queue.start(h, p->nWorkers, p->nJobs, workerTask, p)) {
    freeAll(p);
    return false;
  }
  // The stream state is changed only on success, so a failed start leaves its par and block as
  // they were.
  s->par = p;
  s->block = p->fillBlock;
  return true;
}

// Needs a started engine, as freeAll dereferences par. The block pointer is cleared too, because
// it referred to the engine's fillBlock, which has just been freed.
void parCompressStop(EState *s) {
  freeAll(s->par);
  s->par = nullptr;
  s->block = nullptr;
}
