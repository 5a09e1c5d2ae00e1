// The fixed-width types every layer of the library uses.
#ifndef KP2_COMMON_TYPES_H
#define KP2_COMMON_TYPES_H

#include <cstdint>

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Int16 = std::int16_t;
using UInt16 = std::uint16_t;
using UChar = unsigned char;
using Char = char;
using Bool = unsigned char;

constexpr Bool True = 1;
constexpr Bool False = 0;

#endif  // KP2_COMMON_TYPES_H
