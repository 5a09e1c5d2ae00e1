// The block output stage: walks the links of a decoded block, undoes the
// randomisation and the first run-length stage, and writes the bytes into the
// caller's output window, taking the block CRC of each byte or run written.
#include "decompress/output_stage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_totals.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "format/constants.h"
#include "format/crc.h"
#include "kplib.h"

namespace {

// The longest output of one group: four equal bytes and a count of up to 255.
constexpr unsigned int kMaxGroupOut = 4 + 255;
// The longest output of a group without a count; a run that does not fit is
// left pending.
constexpr unsigned int kMaxShortGroupOut = 3;
// The most links one group fetches: three more equal bytes, the count, the next.
constexpr Int32 kMaxGroupFetches = 5;

// The buffered walk decodes straight from its buffer: bytes up to the first
// four equal ones are written as they are.
constexpr UInt32 kScanMin = 32;     // shorter stretches take the general steps
constexpr UInt32 kScanMargin = 16;  // bytes the scan may read past a stretch

// The first i in [from, to) where four equal bytes begin, or `to`. Reads up
// to ten bytes past `to`.
UInt32 findFourEqual(const UChar *b, UInt32 from, UInt32 to) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr UInt64 ones = 0x0101010101010101ULL;
    for (UInt32 i = from; i < to; i += 8) {
      UInt64 x0, x1, x2, x3;
      std::memcpy(&x0, b + i, 8);
      std::memcpy(&x1, b + i + 1, 8);
      std::memcpy(&x2, b + i + 2, 8);
      std::memcpy(&x3, b + i + 3, 8);
      // A zero byte of e marks a position whose next three bytes equal it.
      const UInt64 e = (x0 ^ x1) | (x0 ^ x2) | (x0 ^ x3);
      const UInt64 zero = (e - ones) & ~e & (ones << 7);
      if (zero != 0) {
        const UInt32 j = i + UInt32(std::countr_zero(zero)) / 8;
        return j < to ? j : to;
      }
    }
    return to;
  } else {
    for (UInt32 i = from; i < to; i++)
      if (b[i] == b[i + 1] && b[i] == b[i + 2] && b[i] == b[i + 3]) return i;
    return to;
  }
}

// The working fields live in locals for the duration of a call and are stored
// back on every return, so a full output window can be resumed exactly.
// True when the window is full or the block is written; false if corrupt.
// Lanes: the bytes of the walk come from the interleaved walk's buffer.
template <bool Small, bool Randomised, bool Lanes = false>
bool outputBlock(DState *s, OutputLanes *lanes = nullptr) {
  kp_stream *strm = s->strm;
  UInt32 crc = s->calculatedBlockCRC;
  UChar outCh = s->state_out_ch;
  Int32 outLen = s->state_out_len;
  Int32 used = s->nblock_used;
  Int32 k0 = s->k0;
  UChar *const outStart = reinterpret_cast<UChar *>(strm->next_out);
  UChar *nextOut = outStart;
  unsigned int availOut = strm->avail_out;
  const Int32 endUsed = s->save_nblock + 1;
  const UInt32 capacity = UInt32(blockCapacity(s->blockSize100k));
  const UInt32 *tt = s->tt;
  UInt32 tPos = s->tPos;
  bool corrupt = false;
  const Int32 *cftab = s->cftab;
  const UChar *const steps = symbolSteps(s);
  const UChar *const laneBuf = lanesBuffer(s);
  UInt32 bufPos = Lanes ? lanes->bufPos : 0;
  UInt32 bufLen = Lanes ? lanes->bufLen : 0;

  // Behind the serial walk's loads the CRC steps cost nothing. The buffered
  // walk has no loads to hide them, so it takes the CRC of the whole window
  // at the end, eight bytes a step. (At the end for the serial walk too was
  // faster on periodic blocks, but slower on runs written in large windows.)
  auto crcByte = [&](UChar c) {
    if constexpr (!Lanes) crc = crcUpdate(crc, c);
  };
  auto crcSpan = [&](const UChar *p, unsigned int n) {
    if constexpr (!Lanes) {
      if (n < 16) {
        for (unsigned int i = 0; i < n; i++) crc = crcUpdate(crc, p[i]);
      } else {
        crc = crcUpdateSpan(crc, p, n);
      }
    }
  };

  // How far the buffered walk can scan from k0: within the buffer, the
  // block's bytes and the window, with room left for one run. 0: not here.
  auto scanRoom = [&]() -> UInt32 {
    if (bufPos == 0) return 0;
    const UInt32 inBuf = bufLen - bufPos + 1;
    // A run whose count lay past the block leaves used beyond endUsed.
    if (endUsed - used < Int32(kScanMin + kScanMargin)) return 0;
    const UInt32 inBlock = UInt32(endUsed - used);
    if (inBuf < kScanMin + kScanMargin || availOut < kMaxGroupOut + kScanMin) return 0;
    UInt32 m = inBuf - kScanMargin;
    if (inBlock - kScanMargin < m) m = inBlock - kScanMargin;
    if (availOut - kMaxGroupOut < m) m = availOut - kMaxGroupOut;
    return m;
  };

  // One step of the walk; false when the position is out of range.
  auto fetch = [&](Int32 &k) -> bool {
    if constexpr (Lanes) {
      // The interleaved walk keeps to the block's positions.
      if (bufPos == bufLen) [[unlikely]] {
        bufLen = lanesFill(s, *lanes);
        bufPos = 0;
      }
      k = laneBuf[bufPos++];
      used++;
      return true;
    }
    if (tPos >= capacity) return false;
    if constexpr (Small) {
      k = symbolFromSteps(steps, cftab, tPos);
      tPos = getLink(s, tPos);
    } else
      k = walkFast(tt, tPos);
    if constexpr (Randomised) k ^= randomiseStep(s);
    used++;
    return true;
  };

  // Writes what the window takes of the pending run; false if some is left.
  auto writePending = [&]() -> bool {
    const unsigned int n = availOut < unsigned(outLen) ? availOut : unsigned(outLen);
    std::memset(nextOut, outCh, n);
    crcSpan(nextOut, n);
    nextOut += n;
    availOut -= n;
    outLen -= Int32(n);
    return outLen == 0;
  };

  // The buffered walk writes the stretches it can scan from k0 as they are.
  auto writeStretches = [&]() {
    // k0, the group's first byte, is laneBuf[g]. A stretch with no four
    // equal bytes is written as it is; four equal bytes and their count
    // are a run. A stretch may end inside a group of equal bytes: with no
    // four equal bytes across the cut, the rest writes the same.
    for (UInt32 m; (m = scanRoom()) != 0;) {
      const UInt32 g = bufPos - 1;
      const UInt32 j = findFourEqual(laneBuf, g, g + m);
      std::memcpy(nextOut, laneBuf + g, j - g);
      nextOut += j - g;
      availOut -= j - g;
      used += Int32(j - g);
      bufPos = j + 1;
      if (j < g + m) {
        // the four equal bytes, their count, then the next group's byte
        const UInt32 run = 4 + UInt32(laneBuf[j + 4]);
        std::memset(nextOut, laneBuf[j], run);
        nextOut += run;
        availOut -= run;
        used += 5;
        bufPos = j + 6;
      }
      k0 = laneBuf[bufPos - 1];
    }
  };

  // While groups end before the block does, they are decoded without the
  // end tests; a failed fetch, or a run the window cannot take, leaves the
  // group's bytes pending, as the general steps below would. The buffered
  // walk takes them only where it cannot scan.
  // False: stop here (a full window or a corrupt block).
  auto writeShortGroups = [&]() -> bool {
    while (availOut >= kMaxShortGroupOut && endUsed - used > kMaxGroupFetches &&
           (!Lanes || scanRoom() == 0)) {
      Int32 k1 = k0;
      Int32 equal = 1;
      if constexpr (!Lanes) {
        // Groups of one byte, the common case, in a loop of their own: each
        // group start in it meets the loop's conditions above.
        const unsigned int byBlock = unsigned(endUsed - used - kMaxGroupFetches);
        UChar *const stop = nextOut + std::min(availOut - (kMaxShortGroupOut - 1), byBlock);
        UChar *p = nextOut;
        bool fetched = true, pair = false;
        do {
          if (!(fetched = fetch(k1))) break;
          if ((pair = k1 == k0)) break;
          *p++ = UChar(k0);
          crcByte(UChar(k0));
          k0 = k1;
        } while (p != stop);
        availOut -= unsigned(p - nextOut);
        nextOut = p;
        if (!fetched) {
          outCh = UChar(k0);
          outLen = 1;
          corrupt = true;
          return false;
        }
        if (!pair) continue;
        equal = 2;  // the group's second byte equals its first
      }
      const UChar c = UChar(k0);
      outCh = c;
      for (; equal <= 3; equal++) {
        if (!fetch(k1)) {
          outLen = equal;
          corrupt = true;
          return false;
        }
        if (k1 != k0) break;
      }
      if (equal <= 3) {
        // up to three copies of c, then the byte that differed
        // The CRC steps of single bytes hide behind the walk's loads.
        nextOut[0] = c;
        crcByte(c);
        if (equal > 1) {
          nextOut[1] = c;
          crcByte(c);
          if (equal > 2) {
            nextOut[2] = c;
            crcByte(c);
          }
        }
        nextOut += equal;
        availOut -= unsigned(equal);
        k0 = k1;
        continue;
      }
      // four equal bytes: the next fetched byte is the count
      outLen = 3;
      if (!fetch(k1)) {
        corrupt = true;
        return false;
      }
      outLen = k1 + 4;
      if (!fetch(k0)) {
        corrupt = true;
        return false;
      }
      if (!writePending()) return false;
    }
    return true;
  };

  // 3 to 5: up to three equal bytes, 6: a count of further copies; false: the
  // block is corrupt.
  auto startGroup = [&]() -> bool {
    outLen = 1;
    outCh = UChar(k0);
    Int32 k1;
    bool runOn = true;
    for (int n = 2; n <= 4 && runOn; n++) {
      if (!fetch(k1)) {
        corrupt = true;
        return false;
      }
      if (used == endUsed) {
        runOn = false;
        break;
      }
      if (k1 != k0) {
        k0 = k1;
        runOn = false;
        break;
      }
      if (n < 4) outLen = n;
    }
    if (runOn) {
      // four equal bytes: the fetched byte is the count
      if (!fetch(k1)) {
        corrupt = true;
        return false;
      }
      outLen = k1 + 4;
      if (!fetch(k0)) {
        corrupt = true;
        return false;
      }
    }
    return true;
  };

  while (true) {
    // 1. the pending run
    if (outLen > 0) {
      if (availOut == 0) goto done;  // the window may be empty, even a null pointer
      if (!writePending()) goto done;
    }

    if constexpr (Lanes) writeStretches();
    if (!writeShortGroups()) goto done;
    if constexpr (Lanes) {
      if (availOut >= kMaxShortGroupOut && endUsed - used > kMaxGroupFetches) continue;
    }

    // 2. the end of the block
    if (used == endUsed) goto done;
    if (used > endUsed) {
      corrupt = true;
      goto done;
    }

    // 3 to 6: the next group
    if (!startGroup()) goto done;
  }

done:
  const unsigned int written = unsigned(nextOut - outStart);
  if constexpr (Lanes) crc = crcUpdateSpan(crc, outStart, written);
  s->calculatedBlockCRC = crc;
  s->state_out_ch = outCh;
  s->state_out_len = outLen;
  s->nblock_used = used;
  s->k0 = k0;
  s->tPos = tPos;
  if constexpr (Lanes) {
    lanes->bufPos = bufPos;
    lanes->bufLen = bufLen;
  }
  strm->next_out = reinterpret_cast<char *>(nextOut);
  strm->avail_out = availOut;
  addTotal(strm->total_out_lo32, strm->total_out_hi32, written);
  return !corrupt;
}

}  // namespace

bool outputStageFast(DState *s) {
  if (s->blockRandomised) return outputBlock<false, true>(s);
  // The one walk of the decoder's links is faster than the serial walk on
  // all but the most gathered walks; the two-pass walk only on scattered ones.
  if (lanesTakePending(s) && UInt32(s->save_nblock) >= kLanesMinBlock &&
      walkIsScattered(s, kOneWalkShare) && !lanesBeginOneWalk(s) &&
      walkIsScattered(s, kTwoPassShare))
    lanesBegin(s);
  OutputLanes lanes = lanesState(s);
  if (!lanes.on) return outputBlock<false, false>(s);
  const bool sound = outputBlock<false, false, true>(s, &lanes);
  setLanesState(s, lanes);
  return sound;
}

bool outputStageSmall(DState *s) {
  return s->blockRandomised ? outputBlock<true, true>(s) : outputBlock<true, false>(s);
}

// Entry b holds symbolAt(cftab, b << kSymbolStepShift): each symbol's entries
// are the multiples of the step in its range, so the table is filled range by
// range instead of searched once per entry. Past the block every entry is 255.
void buildSymbolSteps(DState *s) {
  UChar *steps = reinterpret_cast<UChar *>(s->lut);
  const Int32 *cftab = s->cftab;
  const UInt32 capacity = UInt32(blockCapacity(s->blockSize100k));
  const UInt32 entries = ((capacity - 1) >> kSymbolStepShift) + 1;
  constexpr UInt32 kStep = 1u << kSymbolStepShift;
  // The first entry at or past a position.
  auto entryFrom = [&](Int32 pos) { return (UInt32(pos) + kStep - 1) >> kSymbolStepShift; };
  UInt32 b = 0;
  for (Int32 c = 0; c < 255; c++) {
    const UInt32 end = entryFrom(cftab[c + 1]);
    if (end > b) {
      std::memset(steps + b, c, end - b);
      b = end;
    }
  }
  if (b < entries) std::memset(steps + b, 255, entries - b);
}

extern "C" KP_API Int32 KP2_indexIntoF(Int32 indx, Int32 *cftab) {
  Int32 nb = 0;
  Int32 na = 256;
  do {
    Int32 mid = (nb + na) >> 1;
    if (indx >= cftab[mid])
      nb = mid;
    else
      na = mid;
  } while (na - nb != 1);
  return nb;
}
