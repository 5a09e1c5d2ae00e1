// One indexed block decoded from the input's bytes with its stream's digit,
// and a slice of its decompressed bytes put in place; every check the
// stream call makes, plus agreement with the index.
#ifndef KP_BLOCK_SLICE_H
#define KP_BLOCK_SLICE_H

#include "index_data.h"

struct SliceDecoder;

// A decoder for blocks of digits up to `digit`; null when memory is refused.
SliceDecoder *sliceDecoderNew(const IndexHooks &hooks, int digit);
void sliceDecoderFree(SliceDecoder *d);

// Decodes block number k of the index from src (srcLen bytes of the input
// from byte srcBase on, holding the whole block) and writes its bytes
// [skip, skip + len) to dst. KP_OK, or KP_DATA_ERROR when the bytes fail a
// check or do not match the index.
int decodeSlice(SliceDecoder *d, const kpIndex *index, UInt64 k, const unsigned char *src,
                UInt64 srcBase, UInt64 srcLen, UInt64 skip, UInt64 len, char *dst);

// The input bytes [first, end) a block occupies.
inline UInt64 blockFirstByte(const kp_index_block &b) {
  return b.bitOffset / 8;
}
inline UInt64 blockEndByte(const kp_index_block &b) {
  return (b.bitOffset + b.bitLength + 7) / 8;
}

#endif  // KP_BLOCK_SLICE_H
