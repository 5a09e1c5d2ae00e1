// The parallel decompression check: arbitrary bytes decoded by the serial
// engine and by the parallel one with several workers and cut windows must
// give the same code, the same bytes and, at the end of a stream, the same
// consumption.
#ifndef KP2_FUZZ_PARALLEL_DECOMPRESS_CHECK_H
#define KP2_FUZZ_PARALLEL_DECOMPRESS_CHECK_H

#include <cstddef>

// Layout of the input: the four control bytes of the decompression check,
// then the compressed bytes.
//   0: input cuts of the parallel run   1: its output cuts   2: their seed
//   3: low three bits: workers - 2; bit 3: small mode; bits 4 to 6 with
//      bit 7 set: allocations of the parallel run fail from that number on
void checkParallelDecompress(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_PARALLEL_DECOMPRESS_CHECK_H
