// The allocation hooks used where the caller gives none: the C heap.
#include "common/default_hooks.h"

#include <cstdlib>

void *default_kpalloc(void *opaque, Int32 items, Int32 size) {
  (void)opaque;
  return std::malloc(size_t(items * size));
}

void default_kpfree(void *opaque, void *addr) {
  (void)opaque;
  if (addr != nullptr) std::free(addr);
}

void installDefaultHooks(kp_stream *strm) {
  if (strm->kpalloc == nullptr) strm->kpalloc = default_kpalloc;
  if (strm->kpfree == nullptr) strm->kpfree = default_kpfree;
}
