// Memory kept across fuzz runs behind the allocation hooks: a released block
// waits, poisoned for the address sanitizer, for the next request of the same
// size instead of going back to the system, so that a stream's multi-megabyte
// arrays are mapped once per process rather than once per run.
#ifndef KP2_FUZZ_BLOCK_POOL_H
#define KP2_FUZZ_BLOCK_POOL_H

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

class BlockPool {
 public:
  // Bytes the shared pool keeps at most; a block released beyond that is
  // freed.
  static constexpr std::size_t kMaxKept = std::size_t(256) << 20;
  // A handed-out block starts with this many bytes of this value, as a fresh
  // block from the sanitizer's allocator does, so that a run reading memory
  // it never wrote sees the same bytes whatever ran before it.
  static constexpr std::size_t kFillBytes = 4096;
  static constexpr unsigned char kFillByte = 0xBE;

  explicit BlockPool(std::size_t maxKept = kMaxKept) : maxKept_(maxKept) {}
  BlockPool(const BlockPool &) = delete;
  BlockPool &operator=(const BlockPool &) = delete;
  ~BlockPool();

  // The pool every ledger of the process draws on.
  static BlockPool &shared();

  // A block of exactly bytes (> 0) bytes, or nullptr when the system has none.
  void *take(std::size_t bytes);
  // Takes back a block that take(bytes) handed out.
  void give(void *block, std::size_t bytes);

  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::size_t, std::vector<void *>> idle_;  // by size
  std::size_t maxKept_;
  std::size_t kept_ = 0;
};

#endif  // KP2_FUZZ_BLOCK_POOL_H
