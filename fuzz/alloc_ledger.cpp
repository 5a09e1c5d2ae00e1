// Counting allocation hooks; see alloc_ledger.h.
#include "alloc_ledger.h"

#include <algorithm>

#include "block_pool.h"
#include "check.h"
#include "compress/compress_state.h"
#include "decompress/decode_state.h"
#include "kplib.h"

// Plugs a ledger into the library as its allocator: install passes this as opaque, and the static
// alloc and release turn it back into the ledger they account to, so the ledger must outlive the
// stream's use of the hooks. held_ stays the sum of the sizes in blocks_. Blocks still held at the
// end go back to the pool here without complaint, so a caller looking for leaks has to check
// held() first.
AllocLedger::~AllocLedger() {
  for (auto &entry : blocks_) BlockPool::shared().give(entry.first, entry.second);
}

void AllocLedger::install(kp_stream &strm) {
  strm.kpalloc = &AllocLedger::alloc;
  strm.kpfree = &AllocLedger::release;
  strm.opaque = this;
}

void AllocLedger::install(kp_hooks &hooks) {
  hooks.kpalloc = &AllocLedger::alloc;
  hooks.kpfree = &AllocLedger::release;
  hooks.opaque = this;
}

void *AllocLedger::alloc(void *opaque, int items, int size) {
  AllocLedger *self = static_cast<AllocLedger *>(opaque);
  // The library asks for a byte count as items, with a size of 1.
  FUZZ_CHECK(size == 1);
  FUZZ_CHECK(items > 0);
  int number = self->requests_++;
  // Refused requests are numbered too: with failFrom_ 2, requests 0 and 1 pass this test and every
  // later one gets null.
  if (self->failFrom_ != kNeverFail && number >= self->failFrom_) {
    self->refused_++;
    return nullptr;
  }
  std::size_t bytes = std::size_t(items);
  FUZZ_CHECK(self->held_ + bytes <= self->limit_);
  void *p = BlockPool::shared().take(bytes);
  FUZZ_CHECK(p != nullptr);
  self->blocks_.emplace_back(p, bytes);
  self->held_ += bytes;
  if (self->held_ > self->peak_) self->peak_ = self->held_;
  return p;
}

void AllocLedger::release(void *opaque, void *addr) {
  AllocLedger *self = static_cast<AllocLedger *>(opaque);
  // Only blocks this ledger handed out, each exactly once.
  FUZZ_CHECK(addr != nullptr);
  auto it =
      std::find_if(self->blocks_.begin(), self->blocks_.end(),
                   [addr](const std::pair<void *, std::size_t> &b) { return b.first == addr; });
  FUZZ_CHECK(it != self->blocks_.end());
  std::size_t bytes = it->second;
  // The last entry fills the gap, so removal shifts nothing and the order of blocks_ carries no
  // meaning.
  self->held_ -= bytes;
  *it = self->blocks_.back();
  self->blocks_.pop_back();
  BlockPool::shared().give(addr, bytes);
}

std::size_t decompressMemoryLimit(bool small, int digit) {
  std::size_t n = std::size_t(100000) * std::size_t(digit);
  // At digit 9, n is 900000, giving 2250000 bytes in small mode and 3600000 otherwise. Digit 0
  // leaves only the DState.
  std::size_t arrays = small ? 2 * n + (n + 1) / 2 : 4 * n;
  return sizeof(DState) + arrays;
}

std::size_t compressMemoryLimit(int digit) {
  std::size_t n = std::size_t(100000) * std::size_t(digit);
  return sizeof(EState) + 4 * n + (4 * n + 136) + 262148;
}

int headerDigit(const unsigned char *data, std::size_t size) {
  // The length test comes first because four bytes are read.
  if (size < 4 || data[0] != 0x4B || data[1] != 0x50 || data[2] != 0x68) return 0;
  if (data[3] < '1' || data[3] > '9') return 0;
  return data[3] - '0';
}
