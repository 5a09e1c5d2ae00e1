// The library's default allocation hooks in the fuzz builds, in place of its
// own: blocks come from the process's BlockPool, so that what a file handle
// or an index allocates without hooks of the caller's is mapped once per
// process rather than once per run. Like a ledger, they end the run on a
// request that is no byte count, and on a release of a block they never
// handed out or have already taken back.
#include "pooled_default_hooks.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "block_pool.h"
#include "check.h"
#include "common/default_hooks.h"
#include "sanitizer_poison.h"

namespace {

// Released blocks stay poisoned, out of the pool, until the run ends, or in
// a target that does not say when its runs end, until this many bytes have
// been released after them, as the sanitizer's own allocator holds freed
// memory back.
constexpr std::size_t kHeldBack = std::size_t(256) << 20;

// The blocks handed out, with their sizes, and those held back, oldest
// first; the hooks are called from the parallel engines' threads too.
struct Blocks {
  std::mutex mutex;
  std::unordered_map<void *, std::size_t> handedOut;
  std::deque<std::pair<void *, std::size_t>> heldBack;
  std::size_t heldBackBytes = 0;
};

Blocks &blocks() {
  static Blocks *b = new Blocks;  // used until the process ends
  return *b;
}

}  // namespace

void *default_kpalloc(void *opaque, Int32 items, Int32 size) {
  (void)opaque;
  // The library asks for a byte count as items, with a size of 1.
  FUZZ_CHECK(size == 1);
  FUZZ_CHECK(items > 0);
  std::size_t bytes = std::size_t(items);
  void *p = BlockPool::shared().take(bytes);
  if (p == nullptr) return nullptr;
  Blocks &b = blocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  FUZZ_CHECK(b.handedOut.emplace(p, bytes).second);
  return p;
}

void default_kpfree(void *opaque, void *addr) {
  (void)opaque;
  if (addr == nullptr) return;
  Blocks &b = blocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  auto it = b.handedOut.find(addr);
  FUZZ_CHECK(it != b.handedOut.end());
  std::size_t bytes = it->second;
  b.handedOut.erase(it);
  poisonBytes(addr, bytes);
  b.heldBack.emplace_back(addr, bytes);
  b.heldBackBytes += bytes;
  while (b.heldBackBytes > kHeldBack) {
    auto [oldest, n] = b.heldBack.front();
    b.heldBack.pop_front();
    b.heldBackBytes -= n;
    BlockPool::shared().give(oldest, n);
  }
}

void releaseHeldBackBlocks() {
  Blocks &b = blocks();
  std::lock_guard<std::mutex> lock(b.mutex);
  for (auto [block, n] : b.heldBack) BlockPool::shared().give(block, n);
  b.heldBack.clear();
  b.heldBackBytes = 0;
}

void installDefaultHooks(kp_stream *strm) {
  if (strm->kpalloc == nullptr) strm->kpalloc = default_kpalloc;
  if (strm->kpfree == nullptr) strm->kpfree = default_kpfree;
}
