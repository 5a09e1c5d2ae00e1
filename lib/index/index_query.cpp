// What an index holds: counts, the records of streams and blocks, sizes, and
// the block that holds a decompressed offset.
#include <algorithm>

#include "index_data.h"

// Ends the life of the index: the functions below read straight from its arrays and counts, so
// none may be given it afterwards. They copy records out or return plain numbers, so what a caller
// has already fetched stays usable.
extern "C" KP_API void KP2_kpIndexFree(KPINDEX *index) {
  indexRelease(index);
}

extern "C" KP_API unsigned long long KP2_kpIndexStreamCount(const KPINDEX *index) {
  return index == nullptr ? 0 : index->nStreams;
}

extern "C" KP_API unsigned long long KP2_kpIndexBlockCount(const KPINDEX *index) {
  return index == nullptr ? 0 : index->nBlocks;
}

extern "C" KP_API int KP2_kpIndexStream(const KPINDEX *index, unsigned long long i,
                                        kp_index_stream *info) {
  // Valid i runs from 0 to nStreams - 1; on a refusal *info is left as it was.
  if (index == nullptr || info == nullptr || i >= index->nStreams) return KP_PARAM_ERROR;
  *info = index->streams[i];
  return KP_OK;
}

extern "C" KP_API int KP2_kpIndexBlock(const KPINDEX *index, unsigned long long i,
                                       kp_index_block *info) {
  if (index == nullptr || info == nullptr || i >= index->nBlocks) return KP_PARAM_ERROR;
  *info = index->blocks[i];
  return KP_OK;
}

extern "C" KP_API unsigned long long KP2_kpIndexSize(const KPINDEX *index) {
  return index == nullptr ? 0 : index->dataSize;
}

extern "C" KP_API unsigned long long KP2_kpIndexInputSize(const KPINDEX *index) {
  return index == nullptr ? 0 : index->inputSize;
}

extern "C" KP_API unsigned long long KP2_kpIndexTrailingSize(const KPINDEX *index) {
  return index == nullptr ? 0 : index->trailingSize;
}

extern "C" KP_API unsigned long long KP2_kpIndexFindBlock(const KPINDEX *index,
                                                          unsigned long long offset) {
  if (index == nullptr) return 0;
  // An offset at or past the end lies in no block, and the block count, one past the last valid
  // number, says so.
  if (offset >= index->dataSize) return index->nBlocks;
  // The last block that starts at or before the offset; blocks are never empty.
  const kp_index_block *b = index->blocks;
  const kp_index_block *e = b + index->nBlocks;
  // Finds the first block that starts after the offset; the one before it is the answer. With
  // blocks starting at 0, 100 and 250, offset 100 finds block 2 and returns 1.
  const kp_index_block *after = std::upper_bound(
      b, e, offset, [](unsigned long long o, const kp_index_block &x) { return o < x.offset; });
  return UInt64(after - b) - 1;
}
