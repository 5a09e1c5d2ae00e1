// Fixed-width names, limits and magic values of the recovery tool. The tool
// shares nothing with the library, so it keeps its own copies.
#ifndef KP2_RECOVER_TYPES_H
#define KP2_RECOVER_TYPES_H

#include <cstdint>

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using UChar = unsigned char;
using Char = char;

// Bit positions and bit counts; 64 bits so inputs of 512 MB and more work.
using MaybeUInt64 = std::uint64_t;

// Entries in each boundary table; candidate 0 is the stream header.
constexpr Int32 KP_MAX_HANDLED_BLOCKS = 50000;

// Input names of this length or longer are refused.
constexpr unsigned long KP_MAX_NAME_LEN = 1980;

// A stretch between magics must reach this many bits past its first bit.
constexpr MaybeUInt64 KP_MIN_BLOCK_SPAN = 130;

// The 48-bit magics that open a block and end a stream.
constexpr std::uint64_t KP_BLOCK_MAGIC = 0x314159265359ULL;
constexpr std::uint64_t KP_EOS_MAGIC = 0x177245385090ULL;

#endif  // KP2_RECOVER_TYPES_H
