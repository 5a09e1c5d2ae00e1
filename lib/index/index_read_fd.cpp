// Range reads through a descriptor: the compressed bytes of the blocks are
// read with pread in batches of bounded size, and each batch is decoded as
// a piece in memory.
#include <algorithm>

#include "block_slice.h"
#include "index_fd.h"
#include "parallel/thread_count.h"
#include "read_pool.h"

namespace {

// Compressed bytes read at once, per lane; a larger block is read whole.
constexpr UInt64 kBatchPerLane = 4 * 1024 * 1024;

// The last block of the batch that starts at block k.
UInt64 batchEnd(const kpIndex *index, UInt64 k, UInt64 last, UInt64 budget) {
  UInt64 from = blockFirstByte(index->blocks[k]);
  UInt64 end = k;
  while (end < last && blockEndByte(index->blocks[end + 1]) - from <= budget) end++;
  return end;
}

int readBatches(const kpIndex *index, int fd, const ReadSpan &span, int lanes) {
  UInt64 budget = kBatchPerLane * UInt64(lanes);
  UInt64 cap = 0;
  for (UInt64 k = span.first; k <= span.last;) {
    UInt64 end = batchEnd(index, k, span.last, budget);
    cap = std::max(cap, blockEndByte(index->blocks[end]) - blockFirstByte(index->blocks[k]));
    k = end + 1;
  }
  auto *buf = static_cast<unsigned char *>(indexTake(index->hooks, std::size_t(cap)));
  ReadPool *pool = buf == nullptr ? nullptr
                                  : readPoolNew(index->hooks, lanes, span.last - span.first + 1,
                                                spanDigit(index, span.first, span.last));
  int rc = pool == nullptr ? KP_MEM_ERROR : KP_OK;
  for (UInt64 k = span.first; rc == KP_OK && k <= span.last;) {
    UInt64 end = batchEnd(index, k, span.last, budget);
    UInt64 from = blockFirstByte(index->blocks[k]);
    UInt64 n = blockEndByte(index->blocks[end]) - from;
    long long got = preadAll(fd, from, buf, std::size_t(n));
    if (got < 0)
      rc = KP_IO_ERROR;
    else if (UInt64(got) < n)
      rc = KP_UNEXPECTED_EOF;
    if (rc != KP_OK) break;
    ReadSpan part = span;
    part.first = k;
    part.last = end;
    part.lo = std::max<UInt64>(span.lo, index->blocks[k].offset);
    part.hi = std::min<UInt64>(span.hi, index->blocks[end].offset + index->blocks[end].size);
    part.dest = span.dest + (part.lo - span.lo);
    rc = readPoolRun(pool, index, part, buf, from, n);
    k = end + 1;
  }
  readPoolFree(pool);
  indexGive(index->hooks, buf);
  return rc;
}

}  // namespace

extern "C" KP_API int KP2_kpIndexReadFd(const KPINDEX *index, int fd, unsigned long long offset,
                                        unsigned long long len, char *dest, int nThreads) {
  if (index == nullptr || fd < 0 || nThreads < 0) return KP_PARAM_ERROR;
  if (offset > index->dataSize || len > index->dataSize - offset) return KP_PARAM_ERROR;
  if (len == 0) return KP_OK;
  if (dest == nullptr) return KP_PARAM_ERROR;
  ReadSpan span = spanOfBytes(index, offset, offset + len, dest);
  int rc = checkWholeStreams(index, span);
  if (rc != KP_OK) return rc;
  int lanes =
      int(std::min<UInt64>(UInt64(resolveThreadCount(nThreads)), span.last - span.first + 1));
  return readBatches(index, fd, span, lanes);
}
