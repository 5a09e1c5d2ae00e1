// Building an index: the input cut into segments that workers scan while
// the caller's thread stitches the finished ones in order (on one thread the
// stitch alone decodes every block). Everything is allocated up front from
// the caller's thread; the segment slots are reused.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/internal_error.h"
#include "common/types.h"
#include "index_fd.h"
#include "index_stitch.h"
#include "kplib.h"
#include "parallel/thread_count.h"
#include "parallel/work_queue.h"

namespace {

// Segments of at most this many bytes. Smaller inputs get this many segments
// per worker: the decoding work of a segment depends on how well its blocks
// compress, so workers that take many small segments end together.
constexpr UInt64 kSegmentMax = 2 * 1024 * 1024;
constexpr UInt64 kSegmentMin = 64 * 1024;
constexpr UInt64 kSegmentsPerWorker = 16;
// What a descriptor's piece first reads past its segment; for a block that
// runs on beyond that, the extra is doubled until the block fits.
constexpr UInt64 kFirstOverlap = 128 * 1024;

struct Source {
  const unsigned char *mem;  // the whole input, or null for a descriptor
  int fd;
  UInt64 size;
};

struct SegmentJob : WorkItem {
  UInt64 ownFrom = 0;  // bits
  UInt64 ownTo = 0;
  unsigned char *piece = nullptr;  // a descriptor's bytes; null for memory
  std::size_t pieceCap = 0;
  ScanRecord *recs = nullptr;
  std::size_t cap = 0;
  std::size_t n = 0;
  int internalError = 0;
};

struct Build {
  IndexHooks hooks;
  kp_stream hookRecord;
  Source src;
  int workers = 1;
  UInt64 segment = 0;
  UInt64 nSegments = 0;
  int slots = 0;
  SegmentJob *jobs = nullptr;
  SegmentScanner **scanners = nullptr;
  WorkQueue queue;
};

long long fetchFromMemory(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  const Source *src = static_cast<const Source *>(ctx);
  if (offset >= src->size) return 0;
  std::size_t n = std::size_t(std::min<UInt64>(len, src->size - offset));
  std::memcpy(buf, src->mem + offset, n);
  return (long long)n;
}

void scanSegment(Build *b, SegmentJob *job, int worker) {
  const Source &src = b->src;
  UInt64 from = job->ownFrom / 8;
  if (src.mem != nullptr) {
    job->n = segmentScan(b->scanners[worker], src.mem, 0, std::size_t(src.size), job->ownFrom,
                         job->ownTo, job->recs, job->cap, &job->internalError);
    return;
  }
  // A read error leaves no records: the stitch then meets it itself.
  UInt64 own = job->ownTo / 8 - from;
  UInt64 want = std::min<UInt64>(job->pieceCap, own + kFirstOverlap);
  long long got = preadAll(src.fd, from, job->piece, std::size_t(want));
  if (got <= 0) {
    job->n = 0;
    return;
  }
  SegmentScanner *sc = b->scanners[worker];
  job->n = segmentScan(sc, job->piece, from, std::size_t(got), job->ownFrom, job->ownTo, job->recs,
                       job->cap, &job->internalError);
  // Blocks that run past the piece: read further and scan again from the
  // first of them, until they fit, the overlap is used up or the file ends.
  while (UInt64(got) == want && want < job->pieceCap && job->internalError == 0) {
    std::size_t i = 0;
    while (i < job->n && job->recs[i].status != kScanShort) i++;
    if (i == job->n) return;
    want = std::min<UInt64>(job->pieceCap, own + 2 * (want - own));
    long long more =
        preadAll(src.fd, from + UInt64(got), job->piece + got, std::size_t(want - UInt64(got)));
    if (more <= 0) return;
    got += more;
    job->n = i + segmentScan(sc, job->piece, from, std::size_t(got), job->recs[i].bit, job->ownTo,
                             job->recs + i, job->cap - i, &job->internalError);
  }
}

void runSegment(void *owner, WorkItem *item, int worker) {
  scanSegment(static_cast<Build *>(owner), static_cast<SegmentJob *>(item), worker);
}

void plan(Build *b, int workers) {
  UInt64 size = b->src.size;
  UInt64 parts = UInt64(workers) * kSegmentsPerWorker;
  UInt64 even = (size + parts - 1) / parts;
  b->segment = std::clamp(even, kSegmentMin, kSegmentMax);
  b->nSegments = (size + b->segment - 1) / b->segment;
  b->workers = int(std::min<UInt64>(UInt64(workers), std::max<UInt64>(b->nSegments, 1)));
  // Twice the workers: a segment that takes long does not hold the others up.
  UInt64 slots = 2 * UInt64(b->workers) + 2;
  b->slots = int(std::min<UInt64>(slots, std::max<UInt64>(b->nSegments, 1)));
}

void release(Build *b) {
  b->queue.stop();
  if (b->jobs != nullptr) {
    for (int i = 0; i < b->slots; i++) {
      indexGive(b->hooks, b->jobs[i].recs);
      indexGive(b->hooks, b->jobs[i].piece);
      b->jobs[i].~SegmentJob();
    }
    indexGive(b->hooks, b->jobs);
  }
  if (b->scanners != nullptr) {
    for (int i = 0; i < b->workers; i++) segmentScannerFree(b->scanners[i]);
    indexGive(b->hooks, b->scanners);
  }
  b->jobs = nullptr;
  b->scanners = nullptr;
}

bool allocate(Build *b) {
  b->jobs = static_cast<SegmentJob *>(indexTake(b->hooks, sizeof(SegmentJob) * b->slots));
  if (b->jobs == nullptr) return false;
  for (int i = 0; i < b->slots; i++) new (&b->jobs[i]) SegmentJob();
  b->scanners =
      static_cast<SegmentScanner **>(indexTake(b->hooks, sizeof(SegmentScanner *) * b->workers));
  if (b->scanners == nullptr) return false;
  for (int i = 0; i < b->workers; i++) b->scanners[i] = nullptr;
  for (int i = 0; i < b->workers; i++) {
    b->scanners[i] = segmentScannerNew(b->hooks);
    if (b->scanners[i] == nullptr) return false;
  }
  std::size_t cap = scanRecordCap(b->segment);
  for (int i = 0; i < b->slots; i++) {
    SegmentJob *job = &b->jobs[i];
    job->cap = cap;
    job->recs = static_cast<ScanRecord *>(indexTake(b->hooks, cap * sizeof(ScanRecord)));
    if (job->recs == nullptr) return false;
    if (b->src.mem == nullptr) {
      job->pieceCap = std::size_t(b->segment + kScanOverlap);
      job->piece = static_cast<unsigned char *>(indexTake(b->hooks, job->pieceCap));
      if (job->piece == nullptr) return false;
    }
  }
  b->hookRecord = hooksStream(b->hooks);
  return b->queue.start(&b->hookRecord, b->workers, b->slots, runSegment, b);
}

void issue(Build *b, UInt64 k) {
  SegmentJob *job = &b->jobs[k % UInt64(b->slots)];
  job->ownFrom = 8 * k * b->segment;
  job->ownTo = 8 * std::min(b->src.size, (k + 1) * b->segment);
  job->n = 0;
  job->internalError = 0;
  b->queue.push(job);
}

// Scans and stitches the segments in order, as far as the walk needs them.
int walk(Build *b, IndexStitch *st) {
  UInt64 issued = 0;
  for (UInt64 k = 0; k < b->nSegments && !stitchDone(st); k++) {
    while (issued < b->nSegments && issued < k + UInt64(b->slots)) issue(b, issued++);
    SegmentJob *job = &b->jobs[k % UInt64(b->slots)];
    b->queue.wait(job);
    if (job->internalError != 0) {
      release(b);
      KP2_kp__AssertH__fail(job->internalError);
    }
    int rc = stitchFeed(st, job->recs, job->n, job->ownFrom, job->ownTo);
    if (rc != KP_OK) return rc;
  }
  return KP_OK;
}

int build(kpIndex **index, Source src, int nThreads, const kp_hooks *hooks) {
  Build b;
  b.hooks = resolveHooks(hooks);
  b.src = src;
  plan(&b, resolveThreadCount(nThreads));
  void *ctx = src.mem != nullptr ? static_cast<void *>(&b.src) : static_cast<void *>(&b.src.fd);
  StitchFetch fetch = src.mem != nullptr ? fetchFromMemory : fetchFromFd;
  IndexStitch *st = stitchNew(b.hooks, src.size, fetch, ctx);
  if (st == nullptr) return KP_MEM_ERROR;
  // One thread gains nothing from scanning ahead: the stitch decodes each
  // block itself, with the memory of one serial decoder.
  int rc = KP_OK;
  if (b.workers > 1) {
    if (!allocate(&b)) {
      release(&b);
      stitchFree(st);
      return KP_MEM_ERROR;
    }
    rc = walk(&b, st);
    release(&b);
  }
  if (rc == KP_OK) rc = stitchFinish(st, index);
  stitchFree(st);
  return rc;
}

}  // namespace

extern "C" KP_API int KP2_kpIndexBuild(KPINDEX **index, const char *src, unsigned long long srcLen,
                                       int nThreads, const kp_hooks *hooks) {
  if (index == nullptr) return KP_PARAM_ERROR;
  *index = nullptr;
  if ((src == nullptr && srcLen > 0) || nThreads < 0) return KP_PARAM_ERROR;
  if (srcLen > UInt64(SIZE_MAX) / 2) return KP_PARAM_ERROR;
  static const unsigned char kNone = 0;
  const unsigned char *mem = src != nullptr ? reinterpret_cast<const unsigned char *>(src) : &kNone;
  return build(index, Source{mem, -1, srcLen}, nThreads, hooks);
}

extern "C" KP_API int KP2_kpIndexBuildFd(KPINDEX **index, int fd, int nThreads,
                                         const kp_hooks *hooks) {
  if (index == nullptr) return KP_PARAM_ERROR;
  *index = nullptr;
  UInt64 size = 0;
  if (fd < 0 || nThreads < 0 || !fdInputSize(fd, &size)) return KP_PARAM_ERROR;
  return build(index, Source{nullptr, fd, size}, nThreads, hooks);
}

extern "C" KP_API int KP2_kpIndexBuildPath(KPINDEX **index, const char *path, int nThreads,
                                           const kp_hooks *hooks) {
  if (index == nullptr) return KP_PARAM_ERROR;
  *index = nullptr;
  if (path == nullptr || nThreads < 0) return KP_PARAM_ERROR;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return KP_IO_ERROR;
  int rc = KP2_kpIndexBuildFd(index, fd, nThreads, hooks);
  close(fd);
  return rc;
}
