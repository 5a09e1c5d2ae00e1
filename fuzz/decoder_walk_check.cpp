#include "decoder_walk_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/types.h"
#include "compress/block_sort.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "format/constants.h"
#include "walk_runs.h"

namespace {

// The last column of the sorted rotations of block[0, n) into last, and the
// row of the rotation that starts at 0: what a compressed block carries.
UInt32 sortedLastColumn(const std::vector<unsigned char> &block, UInt32 n,
                        std::vector<unsigned char> &last) {
  static std::vector<UInt32> fmap, eclass, bhtab;
  fmap.assign(n, 0);
  eclass.assign(n, 0);  // the bytes first, then each rotation's class
  bhtab.assign(4 + n / 32 + 2, 0);
  std::memcpy(eclass.data(), block.data(), n);
  fallbackSort(fmap.data(), eclass.data(), bhtab.data(), Int32(n), 0);
  last.resize(n);
  UInt32 orig = 0;
  for (UInt32 i = 0; i < n; i++) {
    last[i] = block[fmap[i] == 0 ? n - 1 : fmap[i] - 1];
    if (fmap[i] == 0) orig = i;
  }
  return orig;
}

// The links the decoder makes from a last column: position i links from the
// next place of its byte in the sorted column. The counters are left at the
// end of each byte's range, as the decoder leaves them.
void decoderLinks(const std::vector<unsigned char> &last, UInt32 n, UInt32 *tt, Int32 *cftab) {
  UInt32 next[256] = {};
  for (UInt32 i = 0; i < n; i++) next[last[i]]++;
  for (UInt32 c = 0, sum = 0; c < 256; c++) {
    UInt32 k = next[c];
    next[c] = sum;
    sum += k;
  }
  for (UInt32 i = 0; i < n; i++) tt[i] = last[i];
  for (UInt32 i = 0; i < n; i++) tt[next[last[i]]++] |= i << 8;
  for (int c = 0; c < 256; c++) cftab[c] = Int32(next[c]);
  cftab[256] = Int32(n);
}

}  // namespace

void checkDecoderWalk(const unsigned char *data, std::size_t size) {
  if (size <= kDecoderWalkControlBytes) return;
  const UInt32 n = kLanesMinBlock + (UInt32(data[0]) | UInt32(data[1]) << 8);
  const bool broken = (data[2] & 1) != 0;
  const std::uint8_t windowSeed = data[3];
  const unsigned char *bytes = data + kDecoderWalkControlBytes;
  const std::size_t nBytes = size - kDecoderWalkControlBytes;
  std::seed_seq seq(data, data + size);
  std::mt19937 g(seq);

  static std::vector<unsigned char> block, last;
  static std::vector<UInt32> tt(blockCapacity(3));
  static std::vector<unsigned char> serialOut, twoPassOut, decoderOut;
  // Mostly the input's bytes drawn at random, so that the walk is scattered;
  // sometimes tiled, whose walk may stay local.
  block.resize(n);
  const bool tiled = g() % 4 == 0;
  for (UInt32 i = 0; i < n; i++) block[i] = bytes[tiled ? i % nBytes : g() % nBytes];
  UInt32 orig = sortedLastColumn(block, n, last);
  if (broken) {
    if (g() % 2)
      last[g() % n] = UChar(g());
    else
      orig = g() % n;
  }
  auto s = std::make_unique<DState>();
  std::memset(s.get(), 0, sizeof(DState));
  decoderLinks(last, n, tt.data(), s->cftab);
  s->blockSize100k = 3;
  s->tt = tt.data();
  s->save_nblock = Int32(n);
  s->calculatedBlockCRC = 0xffffffffu;
  // The decoder's first fetch.
  UInt32 first = tt[orig] >> 8;
  s->k0 = Int32(tt[first] & 0xff);
  s->tPos = tt[first] >> 8;
  s->nblock_used = 1;

  Run serial = runWalk(*s, Walk::kSerial, windowSeed, serialOut);
  Run twoPass = runWalk(*s, Walk::kTwoPass, windowSeed, twoPassOut);
  // Last: the one pass keeps bytes in the links while it runs.
  Run decoder = runWalk(*s, Walk::kDecoderLinks, windowSeed, decoderOut);
  checkSameWalk(serial, twoPass);
  checkSameWalk(serial, decoder);
  std::fill_n(tt.begin(), n, 0u);
}
