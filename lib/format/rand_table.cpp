// The randomisation table used to read blocks whose randomised flag is set.
//
// The 512 counts are produced by a fixed linear congruential generator:
// x starts at 20101; each entry advances x = (x * 1103515245 + 12345) mod 2^31
// and takes 50 + ((x >> 16) mod 950), which lies in 50 .. 999. Every reader and
// writer of randomised blocks in this system uses this one table.
#include <array>

#include "common/types.h"
#include "kplib.h"

namespace {

constexpr std::array<Int32, 512> makeRandTable() {
  std::array<Int32, 512> t{};
  UInt32 x = 20101;
  for (auto &v : t) {
    x = (x * 1103515245u + 12345u) & 0x7fffffffu;
    v = Int32(50 + (x >> 16) % 950);
  }
  return t;
}

constexpr auto kRand = makeRandTable();

}  // namespace

#define KP_R8(i)                                                                                \
  kRand[i], kRand[i + 1], kRand[i + 2], kRand[i + 3], kRand[i + 4], kRand[i + 5], kRand[i + 6], \
      kRand[i + 7]
#define KP_R64(i)                                                                     \
  KP_R8(i), KP_R8(i + 8), KP_R8(i + 16), KP_R8(i + 24), KP_R8(i + 32), KP_R8(i + 40), \
      KP_R8(i + 48), KP_R8(i + 56)

extern "C" KP_API const int KP2_rNums[512] = {KP_R64(0),   KP_R64(64),  KP_R64(128), KP_R64(192),
                                              KP_R64(256), KP_R64(320), KP_R64(384), KP_R64(448)};
