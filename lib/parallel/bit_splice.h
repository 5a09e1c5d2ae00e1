// Joining bit strings at any bit position: the stream's bytes are built from
// blocks coded from bit 0 each.
#ifndef KP_BIT_SPLICE_H
#define KP_BIT_SPLICE_H

#include "common/types.h"

// Complete bytes in buf[0..len), followed by nCarry (0..7) bits not yet
// making up a byte, held in the low bits of carry.
struct BitSink {
  UChar *buf;
  UInt32 len;
  UInt32 carry;
  Int32 nCarry;
};

// Appends the low n bits of v (n at most 32), most significant first.
void sinkBits(BitSink *k, UInt32 v, Int32 n);

// Appends the first nbits bits of src, most significant bit of src[0] first.
// src holds (nbits + 7) / 8 bytes.
void sinkSplice(BitSink *k, const UChar *src, UInt64 nbits);

// Completes the last byte with zero bits.
void sinkPad(BitSink *k);

#endif  // KP_BIT_SPLICE_H
