// The serial decoder run at one place of the chain: the block or trailer
// whose marker starts at a given bit, with the stream's digit and bytes read
// through a callback. The stitch uses it wherever no record settles a place,
// so its verdicts are the serial decoder's.
#ifndef KP_UNIT_DECODE_H
#define KP_UNIT_DECODE_H

#include "index_stitch.h"

struct UnitDecoder;

struct UnitResult {
  bool end;       // a trailer, else a block
  UInt64 endBit;  // where the decoder reads next
  UInt64 size;    // a block's decompressed bytes
  UInt32 crc;     // the stored block CRC (checked), or the stored combined CRC
};

// Null when memory is refused.
UnitDecoder *unitDecoderNew(const IndexHooks &hooks);
void unitDecoderFree(UnitDecoder *u);

// From now on the bytes of every block decoded whole and sound are kept by
// keep (null: none are kept); room refused makes the decode KP_MEM_ERROR.
void unitDecoderKeep(UnitDecoder *u, const ScanKeep *keep);

// KP_OK with *res filled, or the serial decoder's code for the place:
// KP_DATA_ERROR, KP_UNEXPECTED_EOF, KP_IO_ERROR when the callback fails, or
// KP_MEM_ERROR when room for kept bytes is refused.
int unitDecode(UnitDecoder *u, StitchFetch fetch, void *ctx, UInt64 bit, int digit,
               UnitResult *res);

// The input buffer of the decoder, KP_INDEX_CHECK_SPAN bytes, free between calls.
unsigned char *unitBuffer(UnitDecoder *u);

#endif  // KP_UNIT_DECODE_H
