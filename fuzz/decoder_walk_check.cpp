#include "decoder_walk_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "format/constants.h"
#include "walk_runs.h"

namespace {

// Passes over the column that joinCycles makes at most.
constexpr UInt32 kJoinPasses = 16;

// Where each byte's range starts in the sorted column of the first n bytes.
// The set-up loops here index plain pointers: they go without the sanitizers
// (harness_setup.ignorelist), and a call to an instrumented accessor would not
// be inlined into them.
void byteStarts(const unsigned char *last, UInt32 n, UInt32 next[256]) {
  for (UInt32 c = 0; c < 256; c++) next[c] = 0;
  for (UInt32 i = 0; i < n; i++) next[last[i]]++;
  for (UInt32 c = 0, sum = 0; c < 256; c++) {
    UInt32 k = next[c];
    next[c] = sum;
    sum += k;
  }
}

}  // namespace

// Swapping two adjacent different bytes of a column swaps the two places
// they link to, which joins their cycles when they differ. Going from the end
// to the start lets a byte move on through a run whose places are each a
// cycle of their own, such as the leading run of the least byte.
void joinCycles(std::vector<unsigned char> &column) {
  const UInt32 n = UInt32(column.size());
  if (n < 2) return;
  unsigned char *const last = column.data();
  // First each place's link, then the set it is in: the first place of its
  // cycle, or for that place, the set its cycle has joined.
  static std::vector<UInt32> setStore;
  setStore.resize(n);
  UInt32 *const set = setStore.data();
  UInt32 next[256];
  byteStarts(last, n, next);
  for (UInt32 i = 0; i < n; i++) set[i] = next[last[i]]++;
  constexpr UInt32 kNamed = 1u << 31;
  UInt32 sets = 0;
  for (UInt32 i = 0; i < n; i++) {
    if (set[i] & kNamed) continue;
    sets++;
    for (UInt32 j = i; !(set[j] & kNamed);) {
      UInt32 link = set[j];
      set[j] = i | kNamed;
      j = link;
    }
  }
  for (UInt32 i = 0; i < n; i++) set[i] &= ~kNamed;
  auto find = [set](UInt32 i) {
    UInt32 root = set[i];
    while (set[root] != root) root = set[root];
    while (set[i] != root) {
      UInt32 up = set[i];
      set[i] = root;
      i = up;
    }
    return root;
  };
  // Joins the set a of place i to the set b of place i + 1 when they differ
  // and so do the places' bytes.
  bool joined = true;
  auto join = [&](UInt32 i, UInt32 a, UInt32 b) {
    if (a == b || last[i] == last[i + 1]) return false;
    const unsigned char was = last[i];
    last[i] = last[i + 1];
    last[i + 1] = was;
    set[a] = b;
    sets--;
    joined = true;
    return true;
  };
  // A pass carries a byte on through a run only in its own direction, so the
  // passes take turns. Each keeps the set of the place it moves on to.
  for (UInt32 pass = 0; pass < kJoinPasses && sets > 1 && joined; pass++) {
    joined = false;
    if (pass % 2 == 0) {
      UInt32 b = find(n - 1);
      for (UInt32 i = n - 1; i-- > 0 && sets > 1;) {
        UInt32 a = find(i);
        if (!join(i, a, b)) b = a;
      }
    } else {
      UInt32 a = find(0);
      for (UInt32 i = 0; i + 1 < n && sets > 1; i++) {
        UInt32 b = find(i + 1);
        join(i, a, b);
        a = b;
      }
    }
  }
}

namespace {

// The links the decoder makes from a last column: position i links from the
// next place of its byte in the sorted column. The counters are left at the
// end of each byte's range, as the decoder leaves them.
void decoderLinks(const unsigned char *last, UInt32 n, UInt32 *tt, Int32 *cftab) {
  UInt32 next[256];
  byteStarts(last, n, next);
  for (UInt32 i = 0; i < n; i++) tt[i] = last[i];
  for (UInt32 i = 0; i < n; i++) tt[next[last[i]]++] |= i << 8;
  for (int c = 0; c < 256; c++) cftab[c] = Int32(next[c]);
  cftab[256] = Int32(n);
}

// The column's bytes drawn from the input's: mostly at random, so that the
// walk is scattered; sometimes tiled, or each byte in a long run, as the
// column of a tiled block is, whose walk may stay local.
void drawColumn(std::vector<unsigned char> &last, UInt32 n, const unsigned char *bytes,
                std::size_t nBytes, std::mt19937 &g) {
  last.resize(n);
  unsigned char *const col = last.data();
  const unsigned how = g() % 4;
  for (UInt32 i = 0; i < n; i++)
    col[i] = bytes[how == 0 ? i % nBytes : how == 1 ? std::size_t(i) * nBytes / n : g() % nBytes];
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

  static std::vector<unsigned char> last;
  static std::vector<UInt32> tt(blockCapacity(3));
  static std::vector<unsigned char> serialOut;
  drawColumn(last, n, bytes, nBytes, g);
  joinCycles(last);
  UInt32 orig = g() % n;
  if (broken) {
    if (g() % 2)
      last[g() % n] = UChar(g());
    else
      orig = g() % n;
  }
  auto s = std::make_unique<DState>();
  std::memset(s.get(), 0, sizeof(DState));
  decoderLinks(last.data(), n, tt.data(), s->cftab);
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
  Run twoPass = runWalkAgainst(*s, Walk::kTwoPass, windowSeed, serialOut);
  // Last: the one pass keeps bytes in the links while it runs.
  Run decoder = runWalkAgainst(*s, Walk::kDecoderLinks, windowSeed, serialOut);
  checkSameWalk(serial, twoPass);
  checkSameWalk(serial, decoder);
  std::fill_n(tt.begin(), n, 0u);
}
