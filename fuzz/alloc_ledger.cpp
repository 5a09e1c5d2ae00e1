// Counting allocation hooks; see alloc_ledger.h.
#include "alloc_ledger.h"

#include <cstdlib>

#include "check.h"
#include "compress/compress_state.h"
#include "decompress/decode_state.h"
#include "kplib.h"

AllocLedger::~AllocLedger() {
  for (auto &entry : blocks_) std::free(entry.first);
}

void AllocLedger::install(kp_stream &strm) {
  strm.kpalloc = &AllocLedger::alloc;
  strm.kpfree = &AllocLedger::release;
  strm.opaque = this;
}

void *AllocLedger::alloc(void *opaque, int items, int size) {
  AllocLedger *self = static_cast<AllocLedger *>(opaque);
  // The library asks for a byte count as items, with a size of 1.
  FUZZ_CHECK(size == 1);
  FUZZ_CHECK(items > 0);
  int number = self->requests_++;
  if (self->failFrom_ != kNeverFail && number >= self->failFrom_) {
    self->refused_++;
    return nullptr;
  }
  std::size_t bytes = std::size_t(items);
  FUZZ_CHECK(self->held_ + bytes <= self->limit_);
  void *p = std::malloc(bytes);
  FUZZ_CHECK(p != nullptr);
  self->blocks_.emplace(p, bytes);
  self->held_ += bytes;
  if (self->held_ > self->peak_) self->peak_ = self->held_;
  return p;
}

void AllocLedger::release(void *opaque, void *addr) {
  AllocLedger *self = static_cast<AllocLedger *>(opaque);
  // Only blocks this ledger handed out, each exactly once.
  FUZZ_CHECK(addr != nullptr);
  auto it = self->blocks_.find(addr);
  FUZZ_CHECK(it != self->blocks_.end());
  self->held_ -= it->second;
  self->blocks_.erase(it);
  std::free(addr);
}

std::size_t decompressMemoryLimit(bool small, int digit) {
  std::size_t n = std::size_t(100000) * std::size_t(digit);
  std::size_t arrays = small ? 2 * n + (n + 1) / 2 : 4 * n;
  return sizeof(DState) + arrays;
}

std::size_t compressMemoryLimit(int digit) {
  std::size_t n = std::size_t(100000) * std::size_t(digit);
  return sizeof(EState) + 4 * n + (4 * n + 136) + 262148;
}

int headerDigit(const unsigned char *data, std::size_t size) {
  if (size < 4 || data[0] != 0x4B || data[1] != 0x50 || data[2] != 0x68) return 0;
  if (data[3] < '1' || data[3] > '9') return 0;
  return data[3] - '0';
}
