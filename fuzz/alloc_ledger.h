// Counting allocation hooks for a kp_stream: every block obtained and released
// is recorded, the bytes held may never exceed a limit, and allocations can be
// made to fail from a chosen one on to reach the library's memory-error paths.
// A release of a block the ledger does not hold (never handed out, or already
// released) ends the run. The blocks come from the process's BlockPool, which
// keeps them across runs.
#ifndef KP2_FUZZ_ALLOC_LEDGER_H
#define KP2_FUZZ_ALLOC_LEDGER_H

#include <cstddef>
#include <utility>
#include <vector>

#include "kplib.h"

class AllocLedger {
 public:
  static constexpr int kNeverFail = -1;

  // Allocation number failFrom (counting from 0) and all later ones fail.
  explicit AllocLedger(std::size_t limit, int failFrom = kNeverFail)
      : limit_(limit), failFrom_(failFrom) {
    blocks_.reserve(64);
  }
  AllocLedger(const AllocLedger &) = delete;
  AllocLedger &operator=(const AllocLedger &) = delete;
  ~AllocLedger();

  // Points the record's hooks at this ledger.
  void install(kp_stream &strm);
  void install(kp_hooks &hooks);

  std::size_t held() const { return held_; }
  std::size_t peak() const { return peak_; }
  int requests() const { return requests_; }
  bool refusedAny() const { return refused_ > 0; }

 private:
  static void *alloc(void *opaque, int items, int size);
  static void release(void *opaque, void *addr);

  std::size_t limit_;
  int failFrom_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  int requests_ = 0;
  int refused_ = 0;
  // The blocks held, with their sizes; a stream holds a few dozen at most.
  std::vector<std::pair<void *, std::size_t>> blocks_;
};

// What a decompression stream may hold: its DState and, once the stream
// header has named a block-size digit (1 to 9; 0 for none), its block arrays.
std::size_t decompressMemoryLimit(bool small, int digit);

// What a compression stream holds for a block-size digit.
std::size_t compressMemoryLimit(int digit);

// The block-size digit named by a stream header at the start of data, or 0.
int headerDigit(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_ALLOC_LEDGER_H
