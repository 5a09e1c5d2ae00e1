// Allocation of the index and the helpers its units share.
#include "index_data.h"

#include <climits>

#include "common/default_hooks.h"
#include "common/types.h"
#include "format/crc.h"
#include "kplib.h"

// Routes the allocations of the index through one set of hooks, and builds and frees the index
// itself. Custom hooks count only when both functions are given, so memory is never taken by one
// allocator and freed by another. indexAlloc stores the hooks in the index, which lets
// indexRelease work from the pointer alone.
IndexHooks resolveHooks(const kp_hooks *hooks) {
  IndexHooks h{default_kpalloc, default_kpfree, nullptr};
  if (hooks != nullptr && hooks->kpalloc != nullptr && hooks->kpfree != nullptr) {
    h.alloc = hooks->kpalloc;
    h.free = hooks->kpfree;
    h.opaque = hooks->opaque;
  }
  return h;
}

void *indexTake(const IndexHooks &h, std::size_t bytes) {
  // The hook takes its item count as an int, so a larger value would not survive the cast.
  if (bytes == 0 || bytes > std::size_t(INT_MAX)) return nullptr;
  return h.alloc(h.opaque, int(bytes), 1);
}

void indexGive(const IndexHooks &h, void *p) {
  if (p != nullptr) h.free(h.opaque, p);
}

kp_stream hooksStream(const IndexHooks &h) {
  kp_stream s{};
  s.kpalloc = h.alloc;
  s.kpfree = h.free;
  s.opaque = h.opaque;
  return s;
}

namespace {

// n records of `size` bytes, or null (also for n of 0, which needs none).
void *takeArray(const IndexHooks &h, UInt64 n, std::size_t size, bool *ok) {
  if (n == 0) return nullptr;
  // Dividing avoids overflow in n * size: for 40-byte records the largest n is 53687091.
  if (n > UInt64(INT_MAX) / size) {
    *ok = false;
    return nullptr;
  }
  void *p = indexTake(h, std::size_t(n) * size);
  if (p == nullptr) *ok = false;
  return p;
}

}  // namespace

kpIndex *indexAlloc(const IndexHooks &h, UInt64 nStreams, UInt64 nBlocks) {
  kpIndex *index = static_cast<kpIndex *>(indexTake(h, sizeof(kpIndex)));
  if (index == nullptr) return nullptr;
  *index = kpIndex{};
  index->hooks = h;
  // Shared by both arrays, because a null pointer alone may just mean a count of 0.
  bool ok = true;
  index->streams =
      static_cast<kp_index_stream *>(takeArray(h, nStreams, sizeof(kp_index_stream), &ok));
  index->blocks = static_cast<kp_index_block *>(takeArray(h, nBlocks, sizeof(kp_index_block), &ok));
  if (!ok) {
    indexRelease(index);
    return nullptr;
  }
  index->nStreams = nStreams;
  index->nBlocks = nBlocks;
  return index;
}

void indexRelease(kpIndex *index) {
  if (index == nullptr) return;
  IndexHooks h = index->hooks;
  indexGive(h, index->streams);
  indexGive(h, index->blocks);
  indexGive(h, index);
}

// For n of 0 the result is 0 and p is not read, so it may be null.
UInt32 spanChecksum(const unsigned char *p, std::size_t n) {
  UInt32 crc = 0xffffffffu;
  for (std::size_t i = 0; i < n; i++) crc = crcUpdate(crc, p[i]);
  return ~crc;
}
