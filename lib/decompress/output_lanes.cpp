#include "decompress/output_lanes.h"

#include <cstring>

#include "common/types.h"
#include "decompress/chain_bytes.h"
#include "decompress/chain_grid.h"
#include "decompress/decode_state.h"
#include "format/constants.h"

namespace {

// Chains walked at once: enough loads in flight to cover the wait of one.
constexpr int kLanes = 16;
constexpr UInt32 kIdle = 0xFFFFFFFFu;
// The chain tables take a word per chain in each of the two selector arrays;
// the walk's state follows the second table.
constexpr UInt32 kStateAt = (UInt32(KP_MAX_SELECTORS) - sizeof(OutputLanes)) / 4 * 4;
constexpr UInt32 kMaxChains = kStateAt / 4;
constexpr UInt32 kBufBytes = sizeof(DState::lut);
constexpr UInt32 kMaxBlockPositions = UInt32(blockCapacity(9));

ChainGrid gridOf(const DState *s, const OutputLanes &L) {
  return ChainGrid(L.shift, UInt32(s->save_nblock), L.first);
}

UInt32 chainLength(const DState *s, UInt32 c) {
  return loadWord(s->selector, c);
}
UInt32 chainNext(const DState *s, UInt32 c) {
  return loadWord(s->selectorMtf, c);
}

// The first pass: walks every chain to the start of the next, recording its
// length and successor. False if a link leaves the block or the walk takes
// more steps than the block has positions (the links are no permutation).
bool measureChains(DState *s, const ChainGrid &g, UInt32 n) {
  struct Lane {
    UInt32 pos, len, id;
  };
  const UInt32 *tt = s->tt;
  const UInt32 nChains = g.count();
  Lane lane[kLanes];
  UInt32 taken = 0;
  int active = 0;
  for (Lane &l : lane) {
    if (taken < nChains) {
      l = {g.startOf(taken), 0, taken};
      taken++;
      active++;
    } else
      l.id = kIdle;
  }
  UInt32 budget = n;
  while (active > 0) {
    for (Lane &l : lane) {
      if (l.id == kIdle) continue;
      if (budget-- == 0) return false;
      const UInt32 next = tt[l.pos] >> 8;
      if (next >= n) return false;
      l.len++;
      if (!g.starts(next)) {
        l.pos = next;
        continue;
      }
      storeWord(s->selector, l.id, l.len);
      storeWord(s->selectorMtf, l.id, g.idOf(next));
      if (taken < nChains) {
        l = {g.startOf(taken), 0, taken};
        taken++;
      } else {
        l.id = kIdle;
        active--;
      }
    }
  }
  return true;
}

// True if the chains from `first` return to it after exactly n positions.
bool formsOneCycle(const DState *s, const ChainGrid &g, UInt32 n) {
  const UInt32 c0 = g.idOf(g.first);
  UInt32 c = c0;
  UInt64 total = 0;
  for (UInt32 k = 0, nChains = g.count(); k < nChains; k++) {
    total += chainLength(s, c);
    c = chainNext(s, c);
    if (c == c0) break;
  }
  return c == c0 && total == n;
}

// The buffer is too small for the cursor's chain: a buffer of it is walked on
// its own.
UInt32 fillFromLongChain(DState *s, OutputLanes &L, UChar *buf) {
  const UInt32 *tt = s->tt;
  UInt32 pos = L.cursorPos;
  for (UInt32 i = 0; i < kBufBytes; i++) {
    const UInt32 e = tt[pos];
    buf[i] = UChar(e);
    pos = e >> 8;
  }
  L.cursorPos = pos;
  L.cursorLeft -= kBufBytes;
  return kBufBytes;
}

}  // namespace

OutputLanes lanesState(const DState *s) {
  OutputLanes L;
  std::memcpy(&L, s->selectorMtf + kStateAt, sizeof L);
  return L;
}

void setLanesState(DState *s, const OutputLanes &L) {
  std::memcpy(s->selectorMtf + kStateAt, &L, sizeof L);
}

void lanesReset(DState *s) {
  OutputLanes L{};
  L.pending = True;
  setLanesState(s, L);
}

void lanesMarkDecoderLinks(DState *s) {
  OutputLanes L = lanesState(s);
  L.decoderLinks = True;
  setLanesState(s, L);
}

bool lanesTakePending(DState *s) {
  OutputLanes L = lanesState(s);
  if (!L.pending) return false;
  L.pending = False;
  setLanesState(s, L);
  return true;
}

bool lanesOn(const DState *s) {
  return lanesState(s).on != 0;
}

bool walkIsScattered(const DState *s, UInt32 share) {
  constexpr UInt32 kSteps = 4096;
  constexpr UInt32 kPageShift = 10;  // 4 KiB of links
  constexpr UInt32 kWords = (kMaxBlockPositions >> kPageShift) / 64 + 1;
  const UInt32 n = UInt32(s->save_nblock);
  const UInt32 pages = (n >> kPageShift) + 1;
  if (n > kMaxBlockPositions) return true;
  const UInt32 enough = pages < kSteps ? pages : kSteps;
  UInt64 seen[kWords] = {};
  UInt32 distinct = 0;
  UInt32 pos = s->tPos;
  // The count only grows, so the walk stops once it is enough.
  for (UInt32 i = 0; i < kSteps && pos < n; i++) {
    const UInt32 page = pos >> kPageShift;
    const UInt64 bit = UInt64(1) << (page % 64);
    if ((seen[page / 64] & bit) == 0) {
      seen[page / 64] |= bit;
      distinct++;
      if (share * distinct >= enough) return true;
    }
    pos = s->tt[pos] >> 8;
  }
  return share * distinct >= enough;
}

unsigned char *lanesBuffer(DState *s) {
  return reinterpret_cast<UChar *>(s->lut);
}

bool lanesBeginOneWalk(DState *s) {
  const bool decoderLinks = lanesState(s).decoderLinks != 0;
  OutputLanes L{};
  setLanesState(s, L);
  const UInt32 n = UInt32(s->save_nblock);
  if (!decoderLinks || n == 0 || s->tPos >= n || !chainBytesBegin(s, L)) return false;
  L.kept = True;
  L.on = True;
  setLanesState(s, L);
  return true;
}

bool lanesBegin(DState *s) {
  if (lanesBeginOneWalk(s)) return true;
  OutputLanes L{};
  const UInt32 n = UInt32(s->save_nblock);
  const UInt32 first = s->tPos;
  if (n == 0 || first >= n) return false;
  UInt32 shift = 5;
  while (((n + (1u << shift) - 1) >> shift) + 1 > kMaxChains) shift++;
  const ChainGrid g(shift, n, first);
  if (!measureChains(s, g, n) || !formsOneCycle(s, g, n)) return false;
  L.shift = shift;
  L.first = first;
  L.cursor = g.idOf(first);
  L.cursorPos = first;
  L.cursorLeft = chainLength(s, L.cursor);
  L.bufPos = 0;
  L.bufLen = 0;
  L.on = True;
  setLanesState(s, L);
  return true;
}

// The second pass: the chains from the cursor on that fit the buffer, walked
// at once, each into its own stretch of the buffer. The walk is a cycle, so
// after its last chain it goes on with its first, as the serial walk does.
UInt32 lanesFill(DState *s, OutputLanes &L) {
  UChar *buf = lanesBuffer(s);
  if (L.kept) return chainBytesFill(s, L, buf, kBufBytes);
  if (L.cursorLeft > kBufBytes) return fillFromLongChain(s, L, buf);

  struct Lane {
    UInt32 pos, left, out;
  };
  const UInt32 *tt = s->tt;
  const ChainGrid g = gridOf(s, L);
  UInt32 chain = L.cursor;
  UInt32 pos = L.cursorPos;
  UInt32 left = L.cursorLeft;
  UInt32 filled = 0;
  // Hands the next chain to a lane while it fits.
  auto take = [&](Lane &l) -> bool {
    if (left > kBufBytes - filled) return false;
    l = {pos, left, filled};
    filled += left;
    chain = chainNext(s, chain);
    pos = g.startOf(chain);
    left = chainLength(s, chain);
    return true;
  };
  Lane lane[kLanes];
  int active = 0;
  for (Lane &l : lane) {
    if (take(l))
      active++;
    else
      l.left = 0;
  }
  while (active > 0) {
    for (Lane &l : lane) {
      if (l.left == 0) continue;
      const UInt32 e = tt[l.pos];
      buf[l.out++] = UChar(e);
      l.pos = e >> 8;
      if (--l.left == 0 && !take(l)) active--;
    }
  }
  L.cursor = chain;
  L.cursorPos = pos;
  L.cursorLeft = left;
  return filled;
}
