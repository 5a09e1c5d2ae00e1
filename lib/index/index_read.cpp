// Range reads from bytes of the input in memory: the whole input or any
// piece of it that holds the blocks read.
#include "block_slice.h"
#include "parallel/thread_count.h"
#include "read_pool.h"

namespace {

// Decodes the span from the piece, which must hold all its blocks.
int readSpan(const kpIndex *index, const ReadSpan &span, const char *src, UInt64 srcBase,
             UInt64 srcLen, int nThreads) {
  if (src == nullptr || nThreads < 0) return KP_PARAM_ERROR;
  UInt64 from = blockFirstByte(index->blocks[span.first]);
  UInt64 to = blockEndByte(index->blocks[span.last]);
  // The piece must cover the blocks' bytes [from, to). The first test keeps the subtraction from
  // wrapping: with srcBase 1000 and srcLen 500, blocks in bytes 1200 to 1500 just fit.
  if (from < srcBase || to - srcBase > srcLen) return KP_PARAM_ERROR;
  // Needs only the index, so a mismatch is found before any block is decoded or dest is written.
  int rc = checkWholeStreams(index, span);
  if (rc != KP_OK) return rc;
  ReadPool *pool = readPoolNew(index->hooks, resolveThreadCount(nThreads),
                               span.last - span.first + 1, spanDigit(index, span.first, span.last));
  if (pool == nullptr) return KP_MEM_ERROR;
  rc =
      readPoolRun(pool, index, span, reinterpret_cast<const unsigned char *>(src), srcBase, srcLen);
  readPoolFree(pool);
  return rc;
}

}  // namespace

extern "C" KP_API int KP2_kpIndexReadBlocks(const KPINDEX *index, const char *src,
                                            unsigned long long srcBase, unsigned long long srcLen,
                                            unsigned long long first, unsigned long long count,
                                            char *dest, unsigned long long destLen, int nThreads) {
  if (index == nullptr || nThreads < 0) return KP_PARAM_ERROR;
  // Written as a subtraction so that first + count cannot overflow: with 10 blocks, first 8 and
  // count 3 fail because 3 > 2.
  if (first > index->nBlocks || count > index->nBlocks - first) return KP_PARAM_ERROR;
  // Must come before the span is built, since first + count - 1 would name the wrong block for a
  // count of 0.
  if (count == 0) return KP_OK;
  ReadSpan span{};
  span.first = first;
  span.last = first + count - 1;
  // The span runs from the start of the first block to the end of the last, so no block is cut.
  span.lo = index->blocks[span.first].offset;
  span.hi = index->blocks[span.last].offset + index->blocks[span.last].size;
  span.dest = dest;
  if (dest == nullptr || destLen < span.hi - span.lo) return KP_PARAM_ERROR;
  return readSpan(index, span, src, srcBase, srcLen, nThreads);
}

extern "C" KP_API int KP2_kpIndexRead(const KPINDEX *index, const char *src,
                                      unsigned long long srcBase, unsigned long long srcLen,
                                      unsigned long long offset, unsigned long long len, char *dest,
                                      int nThreads) {
  if (index == nullptr || nThreads < 0) return KP_PARAM_ERROR;
  if (offset > index->dataSize || len > index->dataSize - offset) return KP_PARAM_ERROR;
  // spanOfBytes needs at least one byte, so an empty range ends here, before dest and src are
  // checked.
  if (len == 0) return KP_OK;
  if (dest == nullptr) return KP_PARAM_ERROR;
  return readSpan(index, spanOfBytes(index, offset, offset + len, dest), src, srcBase, srcLen,
                  nThreads);
}
