// The fixed values of the compressed format: table and selector limits,
// block and stream markers, block sizes and the stream header bytes.
#ifndef KP2_FORMAT_CONSTANTS_H
#define KP2_FORMAT_CONSTANTS_H

#include "common/types.h"

constexpr int KP_MAX_GROUPS = 6;
constexpr int KP_N_GROUPS_MIN = 2;
constexpr int KP_MAX_ALPHA_SIZE = 258;
constexpr int KP_MAX_CODE_LEN = 23;
constexpr int KP_G_SIZE = 50;
constexpr int KP_N_ITERS = 4;
constexpr int KP_MAX_SELECTORS = 18002;
constexpr int KP_LUT_BITS = 10;
constexpr int KP_RUNA = 0;  // ZRUN1
constexpr int KP_RUNB = 1;  // ZRUN2

// The 48-bit markers before every block and before the stream trailer.
constexpr UInt64 KP_BLOCK_MAGIC = 0x314159265359ull;
constexpr UInt64 KP_EOS_MAGIC = 0x177245385090ull;
constexpr int KP_MAGIC_BITS = 48;

// Byte i (0 first) of a 48-bit marker.
constexpr UChar magicByte(UInt64 magic, int i) {
  return UChar((magic >> (8 * (5 - i))) & 0xff);
}

// Block capacity per header digit, the compressor's fill limit (the room a
// run of up to 5 bytes and the sort's overshoot need), and the default budget.
constexpr Int32 blockCapacity(Int32 blockSize100k) {
  return 100000 * blockSize100k;
}
constexpr Int32 blockFillLimit(Int32 blockSize100k) {
  return blockCapacity(blockSize100k) - 19;
}
constexpr int KP_DEFAULT_WORK_FACTOR = 30;

// The most bytes one coded block of nblock bytes can take: at most nblock + 1
// symbols of at most 17 bits, the most selectors, six tables of code-length
// steps, the maps and the fixed fields, and the writer's last word.
constexpr UInt32 codedBlockBytesMax(Int32 nblock) {
  return UInt32((17 * (UInt64(nblock) + 1) + 6 * KP_MAX_SELECTORS +
                 KP_MAX_GROUPS * (5 + 33 * KP_MAX_ALPHA_SIZE) + 512) /
                    8 +
                8);
}

constexpr UChar KP_HDR_K = 0x4B;
constexpr UChar KP_HDR_P = 0x50;
constexpr UChar KP_HDR_h = 0x68;
constexpr UChar KP_HDR_0 = 0x30;

#endif  // KP2_FORMAT_CONSTANTS_H
