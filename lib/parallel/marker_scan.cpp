// The marker scan: a two-byte filter per byte position, then an exact test
// of the eight alignments that end in the current byte.
#include "marker_scan.h"

#include <array>

#include "kplib_private.h"

namespace {

constexpr UInt64 kMask48 = (UInt64(1) << KP_MAGIC_BITS) - 1;

// A marker ending k bits before the end of the latest byte fills the two bytes
// before it completely; those pairs (16 of them) are what the filter admits.
constexpr std::array<UInt64, 1024> makePairFilter() {
  std::array<UInt64, 1024> f{};
  for (UInt64 magic : {KP_BLOCK_MAGIC, KP_EOS_MAGIC})
    for (int k = 0; k < 8; k++) {
      UInt32 pair = UInt32(((magic << k) >> 8) & 0xffff);
      f[pair >> 6] |= UInt64(1) << (pair & 63);
    }
  return f;
}

constexpr std::array<UInt64, 1024> kPairFilter = makePairFilter();

}  // namespace

void MarkerScan::reset(std::uint64_t offset) {
  hist_ = 0;
  next_ = offset;
  validFrom_ = 8 * offset;
}

std::size_t MarkerScan::scan(const unsigned char *p, std::size_t n, MarkerHit *hits, int maxHits,
                             int *nHits) {
  int count = 0;
  UInt64 h = hist_;
  std::size_t i = 0;
  while (i < n && count + 8 <= maxHits) {
    h = (h << 8) | p[i];
    i++;
    UInt32 pair = UInt32(h >> 8) & 0xffff;
    if (((kPairFilter[pair >> 6] >> (pair & 63)) & 1) == 0) [[likely]]
      continue;
    // Alignments from the earliest start to the latest.
    bool eos = false;
    UInt64 endBit = 8 * (next_ + i);
    for (int k = 7; k >= 0; k--) {
      UInt64 v = (h >> k) & kMask48;
      if (v != KP_BLOCK_MAGIC && v != KP_EOS_MAGIC) continue;
      UInt64 bit = endBit - UInt64(k) - KP_MAGIC_BITS;
      if (endBit < UInt64(k) + KP_MAGIC_BITS || bit < validFrom_) continue;
      hits[count++] = MarkerHit{bit, v == KP_EOS_MAGIC};
      if (v == KP_EOS_MAGIC) eos = true;
    }
    if (eos) break;
  }
  hist_ = h;
  next_ += i;
  *nHits = count;
  return i;
}
