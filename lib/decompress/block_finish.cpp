// The end of a block's symbols: the byte counts are checked, and the decoded
// block becomes the links of the inverse transform that the output stage
// walks, in fast or in small mode.
#include <algorithm>

#include "common/diag.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/decode_steps.h"
#include "decompress/output_lanes.h"
#include "decompress/output_stage.h"
#include "format/constants.h"
#include "kplib.h"

namespace {

// Checks the byte counts of a finished block and builds cftab; false if damaged.
bool checkCounts(DState *s, Int32 nblock) {
  for (Int32 i = 0; i <= 255; i++)
    if (s->unzftab[i] < 0 || s->unzftab[i] > nblock) return false;
  s->cftab[0] = 0;
  for (Int32 i = 1; i <= 256; i++) s->cftab[i] = s->unzftab[i - 1];
  for (Int32 i = 1; i <= 256; i++) s->cftab[i] += s->cftab[i - 1];
  for (Int32 i = 0; i <= 256; i++)
    if (s->cftab[i] < 0 || s->cftab[i] > nblock) return false;
  for (Int32 i = 1; i <= 256; i++)
    if (s->cftab[i - 1] > s->cftab[i]) return false;
  return true;
}

// Reverses the small-mode links of the cycle through the origin, so that the
// walk runs forwards. A long cycle is cut at fixed starting points, each
// marked with a value no link has, and several stretches are reversed at
// once, so that their loads overlap. A cycle of a damaged block that holds a
// starting point but not the origin is reversed too; the walk never gets there.
void reverseLinks(DState *s, Int32 nblock) {
  const UInt32 origin = UInt32(s->origPtr);
  constexpr Int32 kShortBlock = 1 << 14;
  if (nblock < kShortBlock) {
    UInt32 i = origin;
    UInt32 j = getLink(s, i);
    do {
      UInt32 tmp = getLink(s, j);
      setLink(s, j, i);
      i = j;
      j = tmp;
    } while (i != origin);
    return;
  }
  constexpr UInt32 kStartMark = 0xFFFFF;  // above every block position
  static_assert(kStartMark >= UInt32(blockCapacity(9)));
  constexpr int kStarts = 128;
  constexpr int kLanes = 16;
  UInt32 start[kStarts + 1];
  UInt32 next[kStarts + 1];
  int starts = 0;
  start[starts++] = origin;
  for (int m = 1; m <= kStarts; m++) {
    UInt32 p = UInt32(UInt64(m) * UInt64(nblock) / (kStarts + 1));
    if (p != origin) start[starts++] = p;
  }
  for (int k = 0; k < starts; k++) next[k] = getLink(s, start[k]);
  for (int k = 0; k < starts; k++) setLink(s, start[k], kStartMark);

  // Each lane reverses one stretch, from a start up to the next start on the
  // cycle (whose mark it replaces), then takes the next start not yet taken.
  UInt32 prev[kLanes];
  UInt32 cur[kLanes];
  bool busy[kLanes];
  int taken = 0;
  int lanesBusy = 0;
  for (int l = 0; l < kLanes; l++) {
    busy[l] = taken < starts;
    if (busy[l]) {
      prev[l] = start[taken];
      cur[l] = next[taken];
      taken++;
      lanesBusy++;
    }
  }
  while (lanesBusy > 0) {
    for (int l = 0; l < kLanes; l++) {
      if (!busy[l]) continue;
      UInt32 j = cur[l];
      UInt32 after = getLink(s, j);
      setLink(s, j, prev[l]);
      if (after != kStartMark) {
        prev[l] = j;
        cur[l] = after;
      } else if (taken < starts) {
        prev[l] = start[taken];
        cur[l] = next[taken];
        taken++;
      } else {
        busy[l] = false;
        lanesBusy--;
      }
    }
  }
}

// Whether most of the block's bytes come in long runs: of evenly spaced pairs
// of neighbours, fewer than one in eight differ.
bool mostlyLongRuns(const UInt32 *tt, Int32 nblock) {
  constexpr Int32 kPairs = 4096;
  if (nblock < 2) return false;
  const Int32 step = std::max<Int32>(1, (nblock - 1) / kPairs);
  Int32 pairs = 0, differ = 0;
  for (Int32 k = 0; k + 1 < nblock; k += step) {
    pairs++;
    differ += ((tt[k] ^ tt[k + 1]) & 0xff) != 0;
  }
  return differ * 8 < pairs;
}

// Fast mode: each position's link goes into the entry of its byte's next
// place in the sorted column.
void linkFast(DState *s, Int32 nblock) {
  UInt32 *const tt = s->tt;
  Int32 *const cftab = s->cftab;
  if (!mostlyLongRuns(tt, nblock)) {
    for (Int32 i = 0; i < nblock; i++) {
      const UInt32 uc = tt[i] & 0xff;
      tt[cftab[uc]] |= UInt32(i) << 8;
      cftab[uc]++;
    }
    return;
  }
  // A run of equal bytes takes consecutive places, so it is linked with its
  // place in a register rather than through the counter in memory.
  for (Int32 i = 0; i < nblock;) {
    const UInt32 uc = tt[i] & 0xff;
    UInt32 place = UInt32(cftab[uc]);
    do {
      tt[place++] |= UInt32(i) << 8;
      i++;
    } while (i < nblock && (tt[i] & 0xff) == uc);
    cftab[uc] = Int32(place);
  }
}

// Turns the decoded block into the links of the inverse transform and fetches
// the first byte; false if the block turns out to be damaged.
bool prepareOutput(DState *s, Int32 nblock) {
  if (s->smallDecompress) {
    for (Int32 i = 0; i <= 256; i++) s->cftabCopy[i] = s->cftab[i];
    // Two positions at a time, so that each byte of ll4 is written once.
    Int32 *next = s->cftabCopy;
    UInt16 *ll16 = s->ll16;
    UChar *ll4 = s->ll4;
    Int32 i = 0;
    for (; i + 1 < nblock; i += 2) {
      UInt32 a = UInt32(next[UChar(ll16[i])]++);
      UInt32 b = UInt32(next[UChar(ll16[i + 1])]++);
      ll16[i] = UInt16(a);
      ll16[i + 1] = UInt16(b);
      ll4[i >> 1] = UChar(((a >> 16) & 0xF) | (((b >> 16) & 0xF) << 4));
    }
    if (i < nblock) {
      UChar uc = UChar(ll16[i]);
      setLink(s, UInt32(i), UInt32(next[uc]));
      next[uc]++;
    }
    reverseLinks(s, nblock);
    buildSymbolSteps(s);
    s->tPos = UInt32(s->origPtr);
  } else {
    linkFast(s, nblock);
    s->tPos = s->tt[s->origPtr] >> 8;
    lanesReset(s);
    lanesMarkDecoderLinks(s);
  }

  s->nblock_used = 0;
  if (s->blockRandomised) {
    s->rNToGo = 0;
    s->rTPos = 0;
  }
  Int32 k0;
  bool ok = s->smallDecompress ? fetchSmall(s, &k0) : fetchFast(s, &k0);
  if (!ok) return false;
  if (s->blockRandomised) k0 ^= randomiseStep(s);
  s->k0 = k0;
  s->nblock_used++;
  return true;
}

}  // namespace

// The end of a block's symbols: checks the counts, then prepares the output
// walk. False if the block is damaged.
bool finishBlock(DState *s, Int32 nblock) {
  if (s->origPtr < 0 || s->origPtr >= nblock) return false;
  if (!checkCounts(s, nblock)) return false;

  s->state_out_len = 0;
  s->state_out_ch = 0;
  s->calculatedBlockCRC = 0xffffffffu;
  s->state = ST_EMIT_BLOCK;
  if (s->verbosity >= 2) kpDiag(s->diag, "rt+rld");

  return prepareOutput(s, nblock);
}
