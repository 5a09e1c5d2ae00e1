// The marker scan: a two-byte filter per four byte positions, then an exact
// test of the eight alignments that end in each byte the filter lets through.
#include "marker_scan.h"

#include <array>

#include "common/types.h"
#include "format/constants.h"

namespace {

constexpr UInt64 kMask48 = (UInt64(1) << KP_MAGIC_BITS) - 1;

// A marker whose last bit lies in byte b fills bytes b-5 to b-1 completely,
// so one of its four whole-byte pairs is the pair just before any run of four
// bytes that contains b. The filter admits those pairs (64 of 65536) for both
// markers at all eight alignments.
constexpr std::array<UInt64, 1024> makePairFilter() {
  std::array<UInt64, 1024> f{};
  for (UInt64 magic : {KP_BLOCK_MAGIC, KP_EOS_MAGIC})
    for (int k = 0; k < 8; k++)
      for (int j = 1; j <= 4; j++) {
        UInt32 pair = UInt32(((magic << k) >> (8 * j)) & 0xffff);
        f[pair >> 6] |= UInt64(1) << (pair & 63);
      }
  return f;
}

constexpr std::array<UInt64, 1024> kPairFilter = makePairFilter();

// The filter's bit for a pair, as a number, so that several tests can be
// combined without a branch.
inline UInt64 admits(UInt32 pair) {
  return (kPairFilter[pair >> 6] >> (pair & 63)) & 1;
}

inline bool admitted(UInt32 pair) {
  return admits(pair) != 0;
}

inline UInt32 bigEndian32(const unsigned char *p) {
  return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

inline UInt64 bigEndian64(const unsigned char *p) {
  return (UInt64(bigEndian32(p)) << 32) | bigEndian32(p + 4);
}

// Whether the pairs before each run of four of the sixteen bytes w0, w1 (the
// eight bytes before them in h) rule every marker ending in them out. The
// four tests do not wait on each other, unlike four steps of four bytes.
inline bool clear16(UInt64 h, UInt64 w0, UInt64 w1) {
  UInt64 any = admits(UInt32(h) & 0xffff) | admits(UInt32(w0 >> 32) & 0xffff) |
               admits(UInt32(w0) & 0xffff) | admits(UInt32(w1 >> 32) & 0xffff);
  return any == 0;
}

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
    // Sixteen bytes at a time while the filter rules every marker out.
    if (i + 16 <= n) {
      UInt64 w0 = bigEndian64(p + i);
      UInt64 w1 = bigEndian64(p + i + 8);
      if (clear16(h, w0, w1)) {
        h = w1;
        i += 16;
        continue;
      }
    }
    // Four bytes at a time while the pair before them rules every marker out.
    if (i + 4 <= n && !admitted(UInt32(h) & 0xffff)) {
      h = (h << 32) | bigEndian32(p + i);
      i += 4;
      continue;
    }
    // Otherwise one byte, tested exactly at its eight alignments, earliest first.
    h = (h << 8) | p[i];
    i++;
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
