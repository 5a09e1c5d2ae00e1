// Memory kept across fuzz runs; see block_pool.h.
#include "block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sanitizer_poison.h"

BlockPool::~BlockPool() {
  for (auto &entry : idle_)
    for (void *block : entry.second) {
      unpoisonBytes(block, entry.first);
      std::free(block);
    }
}

BlockPool &BlockPool::shared() {
  static BlockPool pool;
  return pool;
}

void *BlockPool::take(std::size_t bytes) {
  void *block = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = idle_.find(bytes);
    if (it != idle_.end() && !it->second.empty()) {
      block = it->second.back();
      it->second.pop_back();
      kept_ -= bytes;
    }
  }
  if (block != nullptr)
    unpoisonBytes(block, bytes);
  else
    block = std::malloc(bytes);
  if (block != nullptr) std::memset(block, kFillByte, std::min(bytes, kFillBytes));
  return block;
}

void BlockPool::give(void *block, std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ + bytes <= maxKept_) {
      // Poisoned before it is listed, so that no other thread can take it
      // while it is still marked usable.
      poisonBytes(block, bytes);
      idle_[bytes].push_back(block);
      kept_ += bytes;
      return;
    }
  }
  std::free(block);
}

std::size_t BlockPool::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}
