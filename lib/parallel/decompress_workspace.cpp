// Allocation and release of a parallel decompression stream's workspace: two
// requests to the hooks, one for the jobs' bookkeeping and one for every
// buffer (the decoder states with their block arrays, the windows, the
// ring), carved into pieces. One large request lets the allocator back the
// buffers with large pages, which makes their first touch and their release
// much cheaper than those of many separate mappings.
#include "decompress_workspace.h"

#include <climits>
#include <new>

namespace {

// Pieces start on cache lines, so that no two pieces share one.
constexpr std::size_t kPieceAlign = 64;

std::size_t piece(std::size_t bytes) {
  return (bytes + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
}

void *take(kp_stream *strm, std::size_t bytes) {
  if (bytes > std::size_t(INT_MAX)) return nullptr;
  return strm->kpalloc(strm->opaque, Int32(bytes), 1);
}

void give(kp_stream *strm, void *p) {
  if (p != nullptr) strm->kpfree(strm->opaque, p);
}

void runJob(void *, WorkItem *job, int) {
  runBlockJob(static_cast<BlockJob *>(job));
}

// The sizes of the buffers' pieces for a block-size digit. The decoder
// states come first, side by side, then their block arrays: writing a state
// then touches no page of the arrays, which a short stream may never use.
struct Layout {
  std::size_t state = piece(sizeof(DState));
  std::size_t tt = 0;  // fast mode
  std::size_t ll16 = 0;
  std::size_t ll4 = 0;  // small mode
  std::size_t window = 0;
  std::size_t ring = 0;

  std::size_t arrays() const { return tt + ll16 + ll4; }
  std::size_t total(const ParDecompress *pd) const {
    return std::size_t(pd->nDecoders) * (state + arrays()) + std::size_t(pd->nJobs) * window + ring;
  }
};

Layout layoutFor(const ParDecompress *pd, Int32 blockSize100k, bool small) {
  std::size_t n = std::size_t(blockCapacity(blockSize100k));
  Layout l;
  if (small) {
    l.ll16 = piece(n * sizeof(UInt16));
    l.ll4 = piece((n + 1) / 2);
  } else {
    l.tt = piece(n * sizeof(UInt32));
  }
  l.window = piece(n * kWindowQuarters / 4);
  l.ring = piece(pd->ringCap);
  return l;
}

// Puts a decoder state at p and its block arrays at arrays.
DState *carveDecoder(char *p, char *arrays, const Layout &l) {
  DState *ds = reinterpret_cast<DState *>(p);
  ds->tt = l.tt > 0 ? reinterpret_cast<UInt32 *>(arrays) : nullptr;
  arrays += l.tt;
  ds->ll16 = l.ll16 > 0 ? reinterpret_cast<UInt16 *>(arrays) : nullptr;
  arrays += l.ll16;
  ds->ll4 = l.ll4 > 0 ? reinterpret_cast<UChar *>(arrays) : nullptr;
  return ds;
}

// The jobs and the two lists of decoder states, in one piece.
bool takeBookkeeping(ParDecompress *pd) {
  std::size_t jobs = piece(sizeof(BlockJob) * std::size_t(pd->nJobs));
  std::size_t slots = piece(sizeof(DState *) * std::size_t(pd->nDecoders));
  char *p = static_cast<char *>(take(pd->strm, jobs + 2 * slots));
  if (p == nullptr) return false;
  pd->jobs = reinterpret_cast<BlockJob *>(p);
  for (int i = 0; i < pd->nJobs; i++) new (&pd->jobs[i]) BlockJob();
  pd->decoders = reinterpret_cast<DState **>(p + jobs);
  pd->spare = reinterpret_cast<DState **>(p + jobs + slots);
  return true;
}

bool takeBuffers(ParDecompress *pd, Int32 blockSize100k, bool small) {
  Layout l = layoutFor(pd, blockSize100k, small);
  char *p = static_cast<char *>(take(pd->strm, l.total(pd)));
  if (p == nullptr) return false;
  pd->buffers = p;
  char *arrays = p + std::size_t(pd->nDecoders) * l.state;
  for (int i = 0; i < pd->nDecoders; i++, p += l.state, arrays += l.arrays()) {
    pd->decoders[i] = carveDecoder(p, arrays, l);
    pd->spare[i] = pd->decoders[i];
  }
  p = arrays;
  pd->nSpare = pd->nDecoders;
  for (int i = 0; i < pd->nJobs; i++, p += l.window) {
    BlockJob *job = &pd->jobs[i];
    job->ds = nullptr;
    job->window = p;
    job->windowCap = unsigned(std::size_t(blockCapacity(blockSize100k)) * kWindowQuarters / 4);
    kpDiagAttach(&job->diag, job->diagText, sizeof job->diagText);
  }
  pd->ring = reinterpret_cast<UChar *>(p);
  return true;
}

}  // namespace

bool workspaceStart(ParDecompress *pd, Int32 blockSize100k) {
  kp_stream *strm = pd->strm;
  bool small = pd->shell->smallDecompress != 0;
  pd->ringCap = ringBlocks(pd->nDecoders) * UInt64(blockCapacity(blockSize100k));
  bool ok = takeBookkeeping(pd) && takeBuffers(pd, blockSize100k, small) &&
            pd->queue.start(strm, pd->workers, pd->nJobs, runJob, nullptr, 1);
  if (!ok) workspaceRelease(pd);
  return ok;
}

void workspaceRelease(ParDecompress *pd) {
  pd->queue.stop();
  kp_stream *strm = pd->strm;
  if (pd->jobs != nullptr)
    for (int i = 0; i < pd->nJobs; i++) pd->jobs[i].~BlockJob();
  give(strm, pd->buffers);
  give(strm, pd->jobs);
  pd->jobs = nullptr;
  pd->decoders = nullptr;
  pd->spare = nullptr;
  pd->nSpare = 0;
  pd->buffers = nullptr;
  pd->ring = nullptr;
}
