// One block of an input on its own: its bits, from its marker on, wrapped in
// a stream header and trailer, so that the serial decoder gives its bytes
// whatever surrounds it in the input.
#ifndef KP2_FUZZ_BLOCK_STREAM_H
#define KP2_FUZZ_BLOCK_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The stream of digit `level` whose one block is the bitLength bits from
// bitOffset of in, which must lie inside its size bytes. The trailer's
// combined CRC is the block's stored CRC, as it is for a stream of one block.
std::vector<unsigned char> oneBlockStream(const unsigned char *in, std::uint64_t bitOffset,
                                          std::uint64_t bitLength, int level);

// The stored CRC of the block whose marker begins at bitOffset (32 bits after
// its 48-bit marker, which must lie inside the input).
std::uint32_t storedBlockCrc(const unsigned char *in, std::uint64_t bitOffset);

#endif  // KP2_FUZZ_BLOCK_STREAM_H
