// The round-trip check: fuzz data compressed with a block size, work factor,
// windows and flush points taken from the input, then decompressed and
// compared with the original.
#ifndef KP2_FUZZ_ROUNDTRIP_CHECK_H
#define KP2_FUZZ_ROUNDTRIP_CHECK_H

#include <cstddef>

// Layout of the input: six control bytes, then the data.
//   0: block-size digit, 1 + value % 9
//   1: work factor, value % 251
//   2: input cuts of compression (output cuts of decompression)
//   3: output cuts of compression (input cuts of decompression)
//   4: chance in 256 that a compression call starts a flush, for the first
//      kRoundTripMaxFlushes flushes of a run
//   5: bit 0: decompress in small mode; bits 4 to 7 from 12 on: the data is
//      repeated up to 4 KiB, 16 KiB, 64 KiB or 128 KiB, which yields several
//      blocks and the highly repetitive blocks that need the fallback sort
constexpr std::size_t kRoundTripControlBytes = 6;

// Each flush ends a block, and a block costs the compressor and the decoder
// set-up work whatever its size: without a bound, an input could ask for a
// block at each of its thousands of calls and take a tenth of a second.
constexpr int kRoundTripMaxFlushes = 64;

void checkRoundTrip(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_ROUNDTRIP_CHECK_H
