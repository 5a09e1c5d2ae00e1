// The allocation hooks used where the caller gives none: the C heap.
#include "common/default_hooks.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

// Requests this large (a parallel stream's buffers, a large index) start on a
// large-page boundary, and the kernel is told that large pages may back them:
// a few faults and a quick release instead of one per small page.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kLargeRequest = 4 * kLargePage;

void *takeLarge(std::size_t bytes) {
  void *p = std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) / kLargePage * kLargePage);
#ifdef MADV_HUGEPAGE
  // Only the whole large pages inside the request: a partly used last one
  // would hold memory that is never asked for.
  std::size_t whole = bytes / kLargePage * kLargePage;
  if (p != nullptr) (void)madvise(p, whole, MADV_HUGEPAGE);
#endif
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
