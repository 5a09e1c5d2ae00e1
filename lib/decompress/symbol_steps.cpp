// The decoder's symbol step: the move-to-front positions and zero runs of a
// block, decoded through the shortcut tables and a wide reader over the input
// window while it lasts, and bit by bit, resumable, near its end.
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_totals.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/decode_steps.h"
#include "format/constants.h"
#include "kplib.h"

// Every field read is a case label that the previous read falls into.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif

namespace {

// For a move from front position p (0..15): the bytes of the two words of the
// list that take their neighbour's value (positions 0 to p).
constexpr UInt64 shiftMask(int bytes) {
  return bytes <= 0 ? 0 : bytes >= 8 ? ~UInt64(0) : (UInt64(1) << (8 * bytes)) - 1;
}
struct MtfShiftMasks {
  UInt64 m[16][2];
  constexpr MtfShiftMasks() : m() {
    for (int p = 0; p < 16; p++) {
      m[p][0] = shiftMask(p + 1);
      m[p][1] = shiftMask(p + 1 - 8);
    }
  }
  constexpr const UInt64 *operator[](int p) const { return m[p]; }
};
constexpr MtfShiftMasks kMtfShiftMasks;

// Moves list position p (1..255) to the front of the list and returns the
// value moved. The list is 256 bytes in a row from `front`.
inline UChar mtfMoveToFront(UChar *front, Int32 p) {
  if constexpr (std::endian::native == std::endian::little) {
    if (p < 16) {
      // The first 16 bytes as two words: every byte up to p moves one place
      // on and the value taken goes first, without a loop.
      UInt64 lo, hi;
      std::memcpy(&lo, front, 8);
      std::memcpy(&hi, front + 8, 8);
      const UChar uc = front[p];
      const UInt64 *keep = kMtfShiftMasks[p];
      UInt64 movedLo = (lo << 8) | uc;
      UInt64 movedHi = (hi << 8) | (lo >> 56);
      lo = (movedLo & keep[0]) | (lo & ~keep[0]);
      hi = (movedHi & keep[1]) | (hi & ~keep[1]);
      std::memcpy(front, &lo, 8);
      std::memcpy(front + 8, &hi, 8);
      return uc;
    }
  }
  const UChar uc = front[p];
  std::memmove(front + 1, front, std::size_t(p));
  front[0] = uc;
  return uc;
}

// Decodes one symbol through the shortcut table. It takes in a further input
// byte only when the code is known to need more bits than the buffer holds,
// so input is consumed exactly as far as the bit-by-bit decoding would.
inline bool lutDecode(DState *s, Int32 gSel, Int32 *sym) {
  const UInt16 *lut = s->lut[gSel];
  while (true) {
    UInt32 peek;
    if (s->bsLive >= KP_LUT_BITS) {
      peek = (s->bsBuff >> (s->bsLive - KP_LUT_BITS)) & ((1u << KP_LUT_BITS) - 1);
    } else {
      // The missing low bits are taken as zeros; the entry is usable only if
      // its code ends within the bits really present.
      peek = (s->bsBuff & ((1u << s->bsLive) - 1)) << (KP_LUT_BITS - s->bsLive);
    }
    UInt16 e = lut[peek];
    if (e == 0) return false;
    Int32 len = e >> 9;
    if (len <= s->bsLive) {
      s->bsLive -= len;
      *sym = e & 0x1ff;
      return true;
    }
    if (!refillByte(s)) return false;
  }
}

// A bit reader over the input window for the bulk of a block. It loads eight
// bytes at a time but, when it stops, hands back to the stream every whole
// byte it did not use, so the input consumed is what bit-by-bit reading takes.
class WindowBits {
 public:
  static constexpr int kLongestCode = 20;

  explicit WindowBits(DState *s)
      : s_(s),
        start_(reinterpret_cast<const UChar *>(s->strm->next_in)),
        end_(start_ + s->strm->avail_in),
        p_(start_),
        acc_(s->bsLive > 0 ? UInt64(s->bsBuff) << (64 - s->bsLive) : 0),
        live_(s->bsLive) {}

  // Makes the bits of the longest code ready; false when the window has not
  // got them. Near the window's end the bytes are taken one at a time.
  bool refill() {
    if (end_ - p_ >= 8) {
      UInt64 v = 0;
      for (int i = 0; i < 8; i++) v = (v << 8) | p_[i];
      acc_ |= v >> live_;
      p_ += (63 - live_) >> 3;
      live_ |= 56;
      return true;
    }
    while (live_ <= 56 && p_ < end_) {
      acc_ |= UInt64(*p_++) << (56 - live_);
      live_ += 8;
    }
    return live_ >= kLongestCode;
  }
  UInt32 peek(int n) const { return UInt32(acc_ >> (64 - n)); }
  // Whether the bits of the longest code are ready.
  bool ready() const { return live_ >= kLongestCode; }
  // How many bits of a partly read byte the byte-at-a-time reader would hold.
  int fraction() const { return live_ & 7; }
  void skip(int n) {
    acc_ <<= n;
    live_ -= n;
  }

  struct Mark {
    const UChar *p;
    UInt64 acc;
    int live;
  };
  Mark mark() const { return {p_, acc_, live_}; }
  void rewind(const Mark &m) {
    p_ = m.p;
    acc_ = m.acc;
    live_ = m.live;
  }

  // Gives the unused whole bytes back and leaves the rest in the stream's bit
  // buffer, as the byte-at-a-time reader would have it.
  void finish() {
    p_ -= live_ >> 3;
    kp_stream *strm = s_->strm;
    UInt32 taken = UInt32(p_ - start_);
    const UChar *from = taken > 4 ? p_ - 4 : start_;
    for (const UChar *q = from; q < p_; q++) s_->bsBuff = (s_->bsBuff << 8) | UInt32(*q);
    s_->bsLive = live_ & 7;
    strm->next_in += taken;
    strm->avail_in -= taken;
    addTotal(strm->total_in_lo32, strm->total_in_hi32, taken);
  }

 private:
  DState *s_;
  const UChar *start_;
  const UChar *end_;
  const UChar *p_;
  UInt64 acc_;
  int live_;
};

// What a run that cannot be finished in the window restores, and what the
// step label left at the end is worked out from.
struct WindowPosition {
  Int32 nextSym, groupNo, groupPos, gSel;
  const UInt16 *lut;
  // the last symbol decoded (0: none yet), in one word to spare the
  // symbol loop registers: its first bits, the bits of a partly read byte
  // held before it, its length and the label of its read
  UInt32 last;
};

constexpr UInt32 kLastFractionShift = KP_LUT_BITS;
constexpr UInt32 kLastLenShift = kLastFractionShift + 3;
constexpr UInt32 kLastLabelShift = kLastLenShift + 5;
static_assert(ST_SYM_NEXT_BIT < (1 << (32 - kLastLabelShift)) && ST_SYM_RUN > 0);

UInt32 packLast(UInt32 peek, Int32 fraction, Int32 len, Int32 label) {
  return peek | UInt32(fraction) << kLastFractionShift | UInt32(len) << kLastLenShift |
         UInt32(label) << kLastLabelShift;
}
UInt32 lastPeek(UInt32 last) {
  return last & ((1u << KP_LUT_BITS) - 1);
}
Int32 lastFraction(UInt32 last) {
  return Int32((last >> kLastFractionShift) & 7);
}
Int32 lastLen(UInt32 last) {
  return Int32((last >> kLastLenShift) & 31);
}
Int32 lastLabel(UInt32 last) {
  return Int32(last >> kLastLabelShift);
}

static_assert(ST_SYM_RUN_BIT == ST_SYM_RUN + 1 && ST_SYM_NEXT_BIT == ST_SYM_NEXT + 1);

// The step label the bit-by-bit loop leaves after the last symbol decoded
// here, as lutDecode and GET_MTF_VAL would have reached it from the same bits:
// the shortcut looks first at the bits of a partly read byte alone (missing
// ones taken as zeros) and takes in a byte while the code found is longer; on
// no entry the code is read bit by bit, and a code longer than the table's
// shortest leaves the label of a further bit.
Int32 slowPathLabel(const DState *s, const WindowPosition &at) {
  const UInt16 *lut = s->lut[at.gSel];
  const Int32 label = lastLabel(at.last);
  for (Int32 have = lastFraction(at.last);; have += 8) {
    UInt32 shown = lastPeek(at.last);
    if (have < KP_LUT_BITS)
      shown = have == 0 ? 0 : (shown >> (KP_LUT_BITS - have)) << (KP_LUT_BITS - have);
    UInt16 e = lut[shown];
    if (e == 0) break;
    if ((e >> 9) <= have) return label;
  }
  return lastLen(at.last) > s->minLens[at.gSel] ? label + 1 : label;
}

// Runs whole items of the symbol loop (a move-to-front symbol, or a zero run
// with its byte) while the input window holds plenty of bits. An item that
// meets anything unusual (the window's end, a damaged code, a run too long)
// is undone and left to the bit-by-bit loop, which then does exactly what it
// always did; so the codes returned and the input consumed do not change.
// The working variables live in locals here, so that the byte stores of the
// list and the block do not force them to be reloaded for every symbol.
template <bool Small>
void decodeItemsFromWindow(DState *s, StepVars &v) {
  WindowBits bits(s);
  if (!bits.refill()) return;
  UInt32 *const tt = s->tt;
  UInt16 *const ll16 = s->ll16;
  Int32 *const unzftab = s->unzftab;
  const UChar *const seqToUnseq = s->seqToUnseq;
  const UChar *const selector = s->selector;
  const Int32 nSelectors = v.nSelectors, EOB = v.EOB, nblockMAX = v.nblockMAX;
  // The list stays where it is while a block's symbols are read.
  UChar *const front = s->mtfa + s->mtfbase[0];

  WindowPosition at{v.nextSym, v.groupNo, v.groupPos, v.gSel, s->lut[v.gSel], 0};
  Int32 nblock = v.nblock;
  Int32 N = v.N, es = v.es;

  // Decodes one symbol as GET_MTF_VAL would; false, with nothing changed,
  // where the bit-by-bit decoding would fail or the window runs short.
  auto decode = [&](Int32 label, Int32 &sym) -> bool {
    const bool switched = at.groupPos == 0;
    Int32 sel = at.gSel;
    const UInt16 *lut = at.lut;
    if (switched) [[unlikely]] {
      if (at.groupNo + 1 >= nSelectors) return false;
      sel = selector[at.groupNo + 1];
      lut = s->lut[sel];
    }
    if (!bits.ready() && !bits.refill()) return false;
    const UInt32 top = bits.peek(KP_LUT_BITS);
    const UInt16 e = lut[top];
    Int32 len;
    if (e != 0) [[likely]] {
      len = e >> 9;
      sym = e & 0x1ff;
    } else {
      const Int32 *limit = s->limit[sel];
      len = s->minLens[sel];
      Int32 zvec = Int32(bits.peek(len));
      while (zvec > limit[len]) {
        len++;
        if (len > WindowBits::kLongestCode) return false;
        zvec = Int32(bits.peek(len));
      }
      const Int32 idx = zvec - s->base[sel][len];
      if (idx < 0 || idx >= KP_MAX_ALPHA_SIZE) return false;
      sym = s->perm[sel][idx];
    }
    if (switched) {
      at.groupNo++;
      at.gSel = sel;
      at.lut = lut;
      at.groupPos = KP_G_SIZE;
    }
    at.groupPos--;
    at.last = packLast(top, bits.fraction(), len, label);
    bits.skip(len);
    return true;
  };

  while (at.nextSym != EOB) {
    Int32 sym;
    if (at.nextSym == KP_RUNA || at.nextSym == KP_RUNB) {
      const WindowPosition before = at;
      const WindowBits::Mark mark = bits.mark();
      Int32 runEs = -1;
      Int32 runN = 1;
      bool ok = true;
      do {
        if (runN >= 2 * 1024 * 1024 || !decode(ST_SYM_RUN, sym)) {
          ok = false;
          break;
        }
        runEs += (at.nextSym + 1) * runN;
        runN *= 2;
        at.nextSym = sym;
      } while (sym == KP_RUNA || sym == KP_RUNB);
      runEs++;
      if (!ok || runEs > nblockMAX - nblock) {
        at = before;
        bits.rewind(mark);
        break;
      }
      N = runN;
      es = 0;
      const UChar uc = seqToUnseq[front[0]];
      unzftab[uc] += runEs;
      if constexpr (Small)
        std::fill_n(ll16 + nblock, runEs, UInt16(uc));
      else
        std::fill_n(tt + nblock, runEs, UInt32(uc));
      nblock += runEs;
    } else {
      // Move-to-front symbols come many in a row, in a loop of their own.
      bool stop = false;
      do {
        if (nblock >= nblockMAX || !decode(ST_SYM_NEXT, sym)) {
          stop = true;
          break;
        }
        const UChar uc = seqToUnseq[mtfMoveToFront(front, at.nextSym - 1)];
        unzftab[uc]++;
        if constexpr (Small)
          ll16[nblock] = UInt16(uc);
        else
          tt[nblock] = UInt32(uc);
        nblock++;
        at.nextSym = sym;
      } while (sym > KP_RUNB && sym != EOB);
      if (stop) break;
    }
  }
  bits.finish();

  if (at.groupNo != v.groupNo) {
    v.gSel = at.gSel;
    v.gMinlen = s->minLens[at.gSel];
    v.gLimit = &(s->limit[at.gSel][0]);
    v.gBase = &(s->base[at.gSel][0]);
    v.gPerm = &(s->perm[at.gSel][0]);
  }
  v.nextSym = at.nextSym;
  v.groupNo = at.groupNo;
  v.groupPos = at.groupPos;
  v.nblock = nblock;
  v.N = N;
  v.es = es;
  if (at.last != 0) s->state = slowPathLabel(s, at);
}

void decodeFromWindow(DState *s, StepVars &v) {
  if (s->smallDecompress)
    decodeItemsFromWindow<true>(s, v);
  else
    decodeItemsFromWindow<false>(s, v);
}

void resetMtfList(DState *s) {
  // The list sits at the end of its storage: positions 0 to 255 in order.
  s->mtfbase[0] = 4096 - 256;
  for (Int32 i = 0; i < 256; i++) s->mtfa[s->mtfbase[0] + i] = UChar(i);
}

// A block's symbols start with no selector taken, an empty block and the
// list in order.
void startSymbols(DState *s, StepVars &v) {
  v.EOB = s->nInUse + 1;
  v.nblockMAX = blockCapacity(s->blockSize100k);
  v.groupNo = -1;
  v.groupPos = 0;

  for (v.i = 0; v.i <= 255; v.i++) s->unzftab[v.i] = 0;
  resetMtfList(s);

  v.nblock = 0;
}

// Stores a zero run, whose digits added up to its length less one in v.es:
// that many copies of the front of the list. False if they do not fit in the
// block.
bool putRun(DState *s, StepVars &v) {
  v.es++;
  const UChar uc = s->seqToUnseq[s->mtfa[s->mtfbase[0]]];
  s->unzftab[uc] += v.es;

  // The run must fit in the block: the same test as one per byte, made once.
  if (v.es > v.nblockMAX - v.nblock) return false;
  if (s->smallDecompress)
    std::fill_n(s->ll16 + v.nblock, v.es, UInt16(uc));
  else
    std::fill_n(s->tt + v.nblock, v.es, UInt32(uc));
  v.nblock += v.es;
  v.es = 0;
  return true;
}

// The byte at list position v.nextSym - 1, which moves to the front. False if
// the block is full.
bool putByte(DState *s, StepVars &v) {
  if (v.nblock >= v.nblockMAX) return false;
  const UChar uc = s->seqToUnseq[mtfMoveToFront(s->mtfa + s->mtfbase[0], v.nextSym - 1)];
  s->unzftab[uc]++;
  if (s->smallDecompress)
    s->ll16[v.nblock] = UInt16(uc);
  else
    s->tt[v.nblock] = UInt32(uc);
  v.nblock++;
  return true;
}

}  // namespace

// Reads one symbol into lval with the table of the current selector, taking
// the next selector every KP_G_SIZE symbols: through the shortcut table where
// it can, else bit by bit from label1 (the code's first bits) and label2 (each
// further bit).
#define GET_MTF_VAL(label1, label2, lval)                                            \
  {                                                                                  \
    if (v.groupPos == 0) {                                                           \
      v.groupNo++;                                                                   \
      if (v.groupNo >= v.nSelectors) return KP_DATA_ERROR;                           \
      v.groupPos = KP_G_SIZE;                                                        \
      v.gSel = s->selector[v.groupNo];                                               \
      v.gMinlen = s->minLens[v.gSel];                                                \
      v.gLimit = &(s->limit[v.gSel][0]);                                             \
      v.gPerm = &(s->perm[v.gSel][0]);                                               \
      v.gBase = &(s->base[v.gSel][0]);                                               \
    }                                                                                \
    v.groupPos--;                                                                    \
    s->state = label1;                                                               \
    if (!lutDecode(s, v.gSel, &lval)) {                                              \
      v.zn = v.gMinlen;                                                              \
      GET_BITS(label1, v.zvec, v.zn);                                                \
      while (true) {                                                                 \
        if (v.zn > 20) return KP_DATA_ERROR;                                         \
        if (v.zvec <= v.gLimit[v.zn]) break;                                         \
        v.zn++;                                                                      \
        GET_BIT(label2, v.zj);                                                       \
        v.zvec = (v.zvec << 1) | v.zj;                                               \
      }                                                                              \
      if (v.zvec - v.gBase[v.zn] < 0 || v.zvec - v.gBase[v.zn] >= KP_MAX_ALPHA_SIZE) \
        return KP_DATA_ERROR;                                                        \
      lval = v.gPerm[v.zvec - v.gBase[v.zn]];                                        \
    }                                                                                \
  }

// The symbols of a block up to its end-of-block symbol: move-to-front
// positions, and zero runs written as digits of two kinds. Whole items are
// decoded from the input window; the loop here takes what the window leaves.
Int32 decodeSymbols(DState *s, StepVars &v, Int32 at) {
  switch (at) {
    case kFresh:
      startSymbols(s, v);
      GET_MTF_VAL(ST_SYM_FIRST, ST_SYM_FIRST_BIT, v.nextSym);

      while (true) {
        decodeFromWindow(s, v);
        if (v.nextSym == v.EOB) break;

        if (v.nextSym == KP_RUNA || v.nextSym == KP_RUNB) {
          v.es = -1;
          v.N = 1;
          do {
            // A 22nd digit would describe a run longer than any block.
            if (v.N >= 2 * 1024 * 1024) return KP_DATA_ERROR;
            if (v.nextSym == KP_RUNA)
              v.es = v.es + (0 + 1) * v.N;
            else if (v.nextSym == KP_RUNB)
              v.es = v.es + (1 + 1) * v.N;
            v.N = v.N * 2;
            GET_MTF_VAL(ST_SYM_RUN, ST_SYM_RUN_BIT, v.nextSym);
          } while (v.nextSym == KP_RUNA || v.nextSym == KP_RUNB);
          if (!putRun(s, v)) return KP_DATA_ERROR;
        } else {
          if (!putByte(s, v)) return KP_DATA_ERROR;
          GET_MTF_VAL(ST_SYM_NEXT, ST_SYM_NEXT_BIT, v.nextSym);
        }
      }
      return kNextStep;
  }
  notAResumePoint();
}
