// The block output stage: walks the links of a decoded block, undoes the
// randomisation and the first run-length stage, and writes the bytes into the
// caller's output window, taking the block CRC of each byte or run written.
#include <cstring>

#include "crc.h"
#include "kplib_private.h"

namespace {

// The longest output of one group: four equal bytes and a count of up to 255.
constexpr unsigned int kMaxGroupOut = 4 + 255;
// The most links one group fetches: three more equal bytes, the count, the next.
constexpr Int32 kMaxGroupFetches = 5;

// The working fields live in locals for the duration of a call and are stored
// back on every return, so a full output window can be resumed exactly.
// True when the window is full or the block is written; false if corrupt.
// Lanes: the bytes of the walk come from the interleaved walk's buffer.
template <bool Small, bool Randomised, bool Lanes = false>
bool outputBlock(DState *s) {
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
  UInt32 rangeLo = 0, rangeSpan = 0;
  Int32 rangeSym = 0;
  const UChar *const laneBuf = lanesBuffer(s);
  UInt32 bufPos = s->lanes.bufPos;
  UInt32 bufLen = s->lanes.bufLen;

  // Behind the serial walk's loads the CRC steps cost nothing. The buffered
  // walk has no loads to hide them, so it takes the CRC of the whole window
  // at the end, eight bytes a step.
  auto crcByte = [&](UChar c) {
    if constexpr (!Lanes) crc = crcUpdate(crc, c);
  };
  auto crcSpan = [&](const UChar *p, unsigned int n) {
    if constexpr (!Lanes) crc = crcUpdateSpan(crc, p, n);
  };

  // One step of the walk; false when the position is out of range.
  auto fetch = [&](Int32 &k) -> bool {
    if constexpr (Lanes) {
      // The interleaved walk keeps to the block's positions.
      if (bufPos == bufLen) [[unlikely]] {
        bufLen = lanesFill(s);
        bufPos = 0;
      }
      k = laneBuf[bufPos++];
      used++;
      return true;
    }
    if (tPos >= capacity) return false;
    if constexpr (Small) {
      // Runs in the sorted column make the previous symbol's range a good
      // first guess; the search runs only when the position leaves it.
      if (tPos - rangeLo >= rangeSpan) {
        rangeSym = symbolAt(cftab, tPos);
        rangeLo = UInt32(cftab[rangeSym]);
        rangeSpan = UInt32(cftab[rangeSym + 1]) - rangeLo;
      }
      k = rangeSym;
      tPos = getLink(s, tPos);
    } else
      k = walkFast(tt, tPos);
    if constexpr (Randomised) k ^= randomiseStep(s);
    used++;
    return true;
  };

  while (true) {
    // 1. the pending run
    if (outLen > 0) {
      unsigned int n = availOut < unsigned(outLen) ? availOut : unsigned(outLen);
      if (n == 0) goto done;  // the window may be empty, even a null pointer
      std::memset(nextOut, outCh, n);
      crcSpan(nextOut, n);
      nextOut += n;
      availOut -= n;
      outLen -= Int32(n);
      if (outLen > 0) goto done;
    }

    // While whole groups fit in the window and end before the block does,
    // they are decoded without the end tests; a failed fetch leaves the
    // group's bytes pending, as the general steps below would.
    while (availOut >= kMaxGroupOut && endUsed - used > kMaxGroupFetches) {
      const UChar c = UChar(k0);
      outCh = c;
      Int32 k1 = k0;
      Int32 equal = 1;
      for (; equal <= 3; equal++) {
        if (!fetch(k1)) {
          outLen = equal;
          corrupt = true;
          goto done;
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
        goto done;
      }
      outLen = k1 + 4;
      if (!fetch(k0)) {
        corrupt = true;
        goto done;
      }
      std::memset(nextOut, c, unsigned(outLen));
      crcSpan(nextOut, unsigned(outLen));
      nextOut += outLen;
      availOut -= unsigned(outLen);
      outLen = 0;
    }

    // 2. the end of the block
    if (used == endUsed) goto done;
    if (used > endUsed) {
      corrupt = true;
      goto done;
    }

    // 3 to 5: up to three equal bytes, 6: a count of further copies
    {
      outLen = 1;
      outCh = UChar(k0);
      Int32 k1;
      bool runOn = true;
      for (int n = 2; n <= 4 && runOn; n++) {
        if (!fetch(k1)) {
          corrupt = true;
          goto done;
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
          goto done;
        }
        outLen = k1 + 4;
        if (!fetch(k0)) {
          corrupt = true;
          goto done;
        }
      }
    }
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
    s->lanes.bufPos = bufPos;
    s->lanes.bufLen = bufLen;
  }
  strm->next_out = reinterpret_cast<char *>(nextOut);
  strm->avail_out = availOut;
  addTotal(strm->total_out_lo32, strm->total_out_hi32, written);
  return !corrupt;
}

}  // namespace

// These two keep the stage's own result, true for a corrupt block.
bool unRLE_obuf_to_output_FAST(DState *s) {
  if (s->blockRandomised) return !outputBlock<false, true>(s);
  if (s->lanes.pending) {
    s->lanes.pending = False;
    if (UInt32(s->save_nblock) >= kLanesMinBlock) lanesBegin(s);
  }
  return !(s->lanes.on ? outputBlock<false, false, true>(s) : outputBlock<false, false>(s));
}

bool unRLE_obuf_to_output_SMALL(DState *s) {
  return !(s->blockRandomised ? outputBlock<true, true>(s) : outputBlock<true, false>(s));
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
