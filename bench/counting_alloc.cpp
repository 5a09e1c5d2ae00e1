// Counting allocation hooks. Every block is a mapping of its own, given back
// to the system when it is released, so that the resident-set figures of a
// measuring process show exactly the library memory touched, never pages a
// previous stream left in the heap. A header in front of the caller's bytes
// keeps the block's size for the release hook.
#include "counting_alloc.h"

#include <sys/mman.h>

namespace kpbench {

namespace {

// Keeps the caller's bytes aligned as malloc would align them.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void *countingAlloc(void *opaque, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  auto *counter = static_cast<AllocCounter *>(opaque);
  std::size_t bytes = std::size_t(items) * std::size_t(size);
  void *map =
      mmap(nullptr, bytes + kHeader, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto *raw = static_cast<unsigned char *>(map);
  *reinterpret_cast<std::size_t *>(raw) = bytes;
  counter->requests++;
  counter->current += bytes;
  if (counter->current > counter->peak) counter->peak = counter->current;
  return raw + kHeader;
}

void countingFree(void *opaque, void *addr) {
  if (addr == nullptr) return;
  auto *counter = static_cast<AllocCounter *>(opaque);
  auto *raw = static_cast<unsigned char *>(addr) - kHeader;
  std::size_t bytes = *reinterpret_cast<std::size_t *>(raw);
  counter->current -= bytes;
  munmap(raw, bytes + kHeader);
}

}  // namespace

void installCountingHooks(kp_stream *strm, AllocCounter *counter) {
  strm->kpalloc = countingAlloc;
  strm->kpfree = countingFree;
  strm->opaque = counter;
}

}  // namespace kpbench
