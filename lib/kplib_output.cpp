// The block output stage: walks the links of a decoded block, undoes the
// randomisation and the first run-length stage, and writes the bytes into the
// caller's output window while computing the block CRC.
#include "kplib_private.h"

namespace {

// The working fields live in locals for the duration of a call and are stored
// back on every return, so a full output window can be resumed exactly.
template <bool Small, bool Randomised>
bool outputBlock(DState *s) {
  kp_stream *strm = s->strm;
  UInt32 crc = s->calculatedBlockCRC;
  UChar outCh = s->state_out_ch;
  Int32 outLen = s->state_out_len;
  Int32 used = s->nblock_used;
  Int32 k0 = s->k0;
  char *nextOut = strm->next_out;
  unsigned int availOut = strm->avail_out;
  const unsigned int availOutStart = availOut;
  const Int32 endUsed = s->save_nblock + 1;
  const UInt32 capacity = UInt32(blockCapacity(s->blockSize100k));
  const UInt32 *tt = s->tt;
  UInt32 tPos = s->tPos;
  bool corrupt = false;

  // One step of the walk; false when the position is out of range.
  auto fetch = [&](Int32 &k) -> bool {
    if (tPos >= capacity) return false;
    if constexpr (Small) {
      k = KP2_indexIntoF(Int32(tPos), s->cftab);
      tPos = getLink(s, tPos);
    } else {
      UInt32 e = tt[tPos];
      k = Int32(e & 0xff);
      tPos = e >> 8;
    }
    if constexpr (Randomised) k ^= randomiseStep(s);
    used++;
    return true;
  };

  while (true) {
    // 1. the pending run
    while (outLen > 0) {
      if (availOut == 0) goto done;
      *nextOut++ = static_cast<char>(outCh);
      crc = crcUpdate(crc, outCh);
      availOut--;
      outLen--;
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
  s->calculatedBlockCRC = crc;
  s->state_out_ch = outCh;
  s->state_out_len = outLen;
  s->nblock_used = used;
  s->k0 = k0;
  s->tPos = tPos;
  strm->next_out = nextOut;
  strm->avail_out = availOut;
  addTotal(strm->total_out_lo32, strm->total_out_hi32, availOutStart - availOut);
  return corrupt;
}

}  // namespace

bool unRLE_obuf_to_output_FAST(DState *s) {
  return s->blockRandomised ? outputBlock<false, true>(s) : outputBlock<false, false>(s);
}

bool unRLE_obuf_to_output_SMALL(DState *s) {
  return s->blockRandomised ? outputBlock<true, true>(s) : outputBlock<true, false>(s);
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
