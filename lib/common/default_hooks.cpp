// The allocation hooks used where the caller gives none: the C heap.
#include "common/default_hooks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Large requests (a parallel stream's buffers, a large index) are backed by
// large pages: a few faults and a quick release instead of one per small page.
// Requests below this size are left to the heap, which can keep their memory
// for a next request of the size (a parallel stream's slabs, stream after
// stream); larger ones are mappings of their own, aligned to a large page.
constexpr std::size_t kHeapRequest = std::size_t(32) << 20;

// The most of a large page after a request that may still be advised with
// it: the rest of the last small page of a request the heap maps on its own.
constexpr std::uintptr_t kTailRoom = 4096;

// Advises large pages for the whole large pages inside [p, p + bytes): a
// partly used one would hold memory that is never asked for. (A large page
// that holds the heap's header is left out: the header is written before the
// advice, and the page is then made of small pages.)
void adviseLarge(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t from = (a + kLargePage - 1) / kLargePage * kLargePage;
  std::uintptr_t to = (a + bytes) / kLargePage * kLargePage;
  if (to + kLargePage - (a + bytes) <= kTailRoom) to += kLargePage;
  if (to > from) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void *takeLarge(std::size_t bytes) {
  void *p =
      bytes < kHeapRequest
          ? std::malloc(bytes)
          : std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) / kLargePage * kLargePage);
  if (p != nullptr) adviseLarge(p, bytes);
  return p;
}

}  // namespace

void *default_kpalloc(void *opaque, Int32 items, Int32 size) {
  (void)opaque;
  // A negative count is no size at all; the product is taken wide, since two
  // counts that fit may not multiply within them.
  if (items < 0 || size < 0) return nullptr;
  std::size_t bytes = std::size_t(items) * std::size_t(size);
  if (bytes >= kLargeRequest) return takeLarge(bytes);
  return std::malloc(bytes);
}

void default_kpfree(void *opaque, void *addr) {
  (void)opaque;
  if (addr != nullptr) std::free(addr);
}

void installDefaultHooks(kp_stream *strm) {
  if (strm->kpalloc == nullptr) strm->kpalloc = default_kpalloc;
  if (strm->kpfree == nullptr) strm->kpfree = default_kpfree;
}
