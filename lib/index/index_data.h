// The in-memory block index behind the opaque KPINDEX handle, and the
// allocation helpers every index unit shares. Everything is taken from the
// caller's hooks, in byte counts of at most INT_MAX.
#ifndef KP_INDEX_DATA_H
#define KP_INDEX_DATA_H

#include <cstddef>

#include "common/types.h"
#include "format/constants.h"
#include "kplib.h"

// The hooks with the defaults put in for null members.
struct IndexHooks {
  void *(*alloc)(void *opaque, int items, int size);
  void (*free)(void *opaque, void *addr);
  void *opaque;
};

IndexHooks resolveHooks(const kp_hooks *hooks);

// Null when bytes is 0, above INT_MAX or refused.
void *indexTake(const IndexHooks &h, std::size_t bytes);
void indexGive(const IndexHooks &h, void *p);

// A record for the parallel engine's calls that take their hooks from one.
kp_stream hooksStream(const IndexHooks &h);

struct kpIndex {
  IndexHooks hooks;
  kp_index_stream *streams;
  UInt64 nStreams;
  kp_index_block *blocks;
  UInt64 nBlocks;
  UInt64 inputSize;
  UInt64 trailingSize;  // bytes after the last stream
  UInt64 dataSize;      // decompressed bytes of all streams
  UInt32 headCheck;     // checksum of the first KP_INDEX_CHECK_SPAN bytes
  UInt32 tailCheck;     // and of the last ones
};

// An index with its arrays of n streams and m blocks (either may be 0), the
// rest zero; null when memory is refused.
kpIndex *indexAlloc(const IndexHooks &h, UInt64 nStreams, UInt64 nBlocks);
void indexRelease(kpIndex *index);

// The most bytes one block of a stream with this digit can decode to: every
// five coded bytes of a run give at most 259.
constexpr UInt64 maxBlockOutput(int digit) {
  return UInt64(blockCapacity(digit)) / 5 * 259 + 4;
}

// The checksum of the first and last min(size, KP_INDEX_CHECK_SPAN) bytes.
UInt32 spanChecksum(const unsigned char *p, std::size_t n);
inline std::size_t checkSpan(UInt64 inputSize) {
  return inputSize < KP_INDEX_CHECK_SPAN ? std::size_t(inputSize) : KP_INDEX_CHECK_SPAN;
}

// The combined CRC after one more block.
inline UInt32 combineCrc(UInt32 combined, UInt32 blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

#endif  // KP_INDEX_DATA_H
