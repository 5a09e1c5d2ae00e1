// The CRC-32 table shared by compression, decompression and programs
// linked with the library (polynomial 0x04C11DB7, most significant bit first).
#include <array>
#include <utility>

#include "common/types.h"
#include "kplib.h"

namespace {

// Builds the 256 table entries at compile time and exports them as a plain C array. Each entry is
// its index placed in the top byte and put through eight shift-and-xor steps: index 1 reaches
// 0x80000000 after seven shifts, and the eighth yields the polynomial itself. The index sequence
// supplies every index once.
constexpr UInt32 crcEntry(UInt32 i) {
  UInt32 r = i << 24;
  for (int k = 0; k < 8; k++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
  return r;
}

template <std::size_t... I>
constexpr std::array<UInt32, 256> makeCrcTable(std::index_sequence<I...>) {
  return {crcEntry(UInt32(I))...};
}

constexpr auto kCrcTable = makeCrcTable(std::make_index_sequence<256>{});
static_assert(kCrcTable[1] == 0x04C11DB7u && kCrcTable[255] == 0xB1F740B4u);

}  // namespace

// A built-in array cannot be initialized from a std::array, so the elements are spelled out.
#define KP_CRC_ROW(i)                                                                   \
  kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3], kCrcTable[i + 4], \
      kCrcTable[i + 5], kCrcTable[i + 6], kCrcTable[i + 7]
#define KP_CRC_ROWS(i) KP_CRC_ROW(i), KP_CRC_ROW(i + 8), KP_CRC_ROW(i + 16), KP_CRC_ROW(i + 24)

extern "C" KP_API const unsigned int KP2_crc32Table[256] = {
    KP_CRC_ROWS(0),   KP_CRC_ROWS(32),  KP_CRC_ROWS(64),  KP_CRC_ROWS(96),
    KP_CRC_ROWS(128), KP_CRC_ROWS(160), KP_CRC_ROWS(192), KP_CRC_ROWS(224)};
