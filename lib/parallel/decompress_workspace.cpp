// Allocation and release of a parallel decompression stream's workspace: one
// request for the jobs' bookkeeping and a few slabs for the buffers (the
// decoder states with their block arrays, the windows, the ring), carved into
// pieces. Large slabs let the allocator back the buffers with large pages,
// which makes their first touch and their release much cheaper than those of
// many separate mappings; slabs of a bounded size let the C heap keep them
// for a program's next stream.
#include "decompress_workspace.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "common/default_hooks.h"
#include "home_decoder.h"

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

// Null is skipped here, so the release paths can pass pointers that were never obtained.
void give(kp_stream *strm, void *p) {
  if (p != nullptr) strm->kpfree(strm->opaque, p);
}

void runJob(void *owner, WorkItem *item, int worker) {
  ParDecompress *pd = static_cast<ParDecompress *>(owner);
  BlockJob *job = static_cast<BlockJob *>(item);
  DState **home = worker < pd->nHomes ? &pd->homes[worker] : nullptr;
  if (home != nullptr) enterHome(job, home, worker);
  runBlockJob(job);
  if (home != nullptr) leaveHome(job, home, worker);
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

// Deals the pieces, in order, out to slabs: a piece goes into the current
// slab while that stays within the limit, else it opens the next one. Passes
// count the slabs, size them and hand out the addresses.
struct Packer {
  Slab *slabs = nullptr;  // null while counting
  bool sizing = false;
  std::size_t limit = kSlabBytes;
  int n = 0;
  std::size_t used = 0;
  std::size_t total = 0;
  std::size_t largest = 0;

  char *place(std::size_t bytes) {
    if (n == 0 || used + bytes > limit) {
      n++;
      used = 0;
    }
    std::size_t at = used;
    used += bytes;
    total += bytes;
    largest = std::max(largest, bytes);
    if (slabs == nullptr) return nullptr;
    if (sizing) {
      slabs[n - 1].bytes = used;
      return nullptr;
    }
    return slabs[n - 1].start + at;
  }
};

// Places every piece of the buffers: the decoder states, their arrays, the
// windows, then the ring. Pointers are only set in the pass that hands out
// addresses.
void packBuffers(ParDecompress *pd, const Layout &l, Packer *pk, unsigned windowCap) {
  bool carve = pk->slabs != nullptr && !pk->sizing;
  int states = pd->nDecoders + pd->nHomes;
  for (int i = 0; i < states; i++) {
    char *p = pk->place(l.state);
    if (carve) pd->decoders[i] = reinterpret_cast<DState *>(p);
  }
  for (int i = 0; i < states; i++) {
    char *arrays = pk->place(l.arrays());
    if (!carve) continue;
    carveDecoder(reinterpret_cast<char *>(pd->decoders[i]), arrays, l);
    if (i < pd->nDecoders)
      pd->spare[i] = pd->decoders[i];
    else
      pd->homes[i - pd->nDecoders] = pd->decoders[i];
  }
  for (int i = 0; i < pd->nJobs; i++) {
    char *p = pk->place(l.window);
    if (!carve) continue;
    BlockJob *job = &pd->jobs[i];
    job->ds = nullptr;
    job->window = p;
    job->windowCap = windowCap;
    kpDiagAttach(&job->diag, job->diagText, sizeof job->diagText);
  }
  char *ring = pk->place(l.ring);
  if (carve) pd->ring = reinterpret_cast<UChar *>(ring);
}

// A large slab is asked for as whole large pages and one more, so that its
// buffers can start on a large page wherever the request begins: the large
// page that holds the heap's header is then left out, as it is made of small
// pages, and the buffers end on a large page.
bool large(std::size_t bytes) {
  return bytes >= kLargeRequest;
}

std::size_t slabRequest(std::size_t bytes) {
  if (!large(bytes)) return bytes;
  return (bytes + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
}

char *slabStart(char *base, std::size_t bytes) {
  if (!large(bytes)) return base;
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(base);
  return base + ((a + kLargePage - 1) / kLargePage * kLargePage - a);
}

// The jobs, the three lists of decoder states (all, spare, the workers' own)
// and the list of slabs, in one piece.
bool takeBookkeeping(ParDecompress *pd, int nSlabs) {
  std::size_t jobs = piece(sizeof(BlockJob) * std::size_t(pd->nJobs));
  std::size_t slots = piece(sizeof(DState *) * std::size_t(pd->nDecoders + pd->nHomes));
  std::size_t slabs = piece(sizeof(Slab) * std::size_t(nSlabs));
  char *p = static_cast<char *>(take(pd->strm, jobs + 3 * slots + slabs));
  if (p == nullptr) return false;
  pd->jobs = reinterpret_cast<BlockJob *>(p);
  for (int i = 0; i < pd->nJobs; i++) new (&pd->jobs[i]) BlockJob();
  pd->decoders = reinterpret_cast<DState **>(p + jobs);
  pd->spare = reinterpret_cast<DState **>(p + jobs + slots);
  pd->homes = reinterpret_cast<DState **>(p + jobs + 2 * slots);
  pd->slabs = reinterpret_cast<Slab *>(p + jobs + 3 * slots);
  for (int i = 0; i < nSlabs; i++) new (&pd->slabs[i]) Slab();
  pd->nSlabs = nSlabs;
  return true;
}

// The slab limit for the buffers: their slabs made about equal in size, so
// that none is left too small for large pages (a small last slab holding the
// ring would have the caller's thread fault it in page by page).
std::size_t slabLimit(ParDecompress *pd, const Layout &l, unsigned windowCap) {
  Packer count;
  packBuffers(pd, l, &count, windowCap);
  return std::min(kSlabBytes, count.total / std::size_t(count.n) + count.largest);
}

bool takeBuffers(ParDecompress *pd, const Layout &l, std::size_t limit, unsigned windowCap) {
  Packer sizes;
  sizes.slabs = pd->slabs;
  sizes.limit = limit;
  sizes.sizing = true;
  packBuffers(pd, l, &sizes, windowCap);
  for (int i = 0; i < pd->nSlabs; i++) {
    Slab &slab = pd->slabs[i];
    std::size_t used = slab.bytes;
    slab.bytes = slabRequest(used);
    slab.base = static_cast<char *>(take(pd->strm, slab.bytes));
    if (slab.base == nullptr) return false;
    slab.start = slabStart(slab.base, used);
  }
  Packer carve;
  carve.slabs = pd->slabs;
  carve.limit = limit;
  packBuffers(pd, l, &carve, windowCap);
  pd->nSpare = pd->nDecoders;
  return true;
}

}  // namespace

bool workspaceStart(ParDecompress *pd, Int32 blockSize100k) {
  kp_stream *strm = pd->strm;
  bool small = pd->shell->smallDecompress != 0;
  pd->ringCap = ringBlocks(pd->nDecoders) * UInt64(blockCapacity(blockSize100k));
  Layout l = layoutFor(pd, blockSize100k, small);
  unsigned windowCap = unsigned(std::size_t(blockCapacity(blockSize100k)) * kWindowQuarters / 4);
  Packer count;
  count.limit = slabLimit(pd, l, windowCap);
  packBuffers(pd, l, &count, windowCap);
  bool ok = takeBookkeeping(pd, count.n) && takeBuffers(pd, l, count.limit, windowCap) &&
            pd->queue.start(strm, pd->workers, pd->nJobs, runJob, pd, 1);
  if (!ok) workspaceRelease(pd);
  return ok;
}

void workspaceRelease(ParDecompress *pd) {
  pd->queue.stop();
  kp_stream *strm = pd->strm;
  if (pd->jobs != nullptr)
    for (int i = 0; i < pd->nJobs; i++) pd->jobs[i].~BlockJob();
  for (int i = 0; i < pd->nSlabs; i++) give(strm, pd->slabs[i].base);
  give(strm, pd->jobs);
  pd->jobs = nullptr;
  pd->decoders = nullptr;
  pd->spare = nullptr;
  pd->nSpare = 0;
  pd->homes = nullptr;
  pd->slabs = nullptr;
  pd->nSlabs = 0;
  pd->ring = nullptr;
}
