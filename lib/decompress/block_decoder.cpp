// The block decoder: reads the stream header, each block's header, tables,
// selectors and symbols, and prepares the links the output stage walks. It can
// stop at any bit for want of input and resume there on the next call.
#include "decompress/block_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/byte_totals.h"
#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "decompress/output_stage.h"
#include "format/constants.h"
#include "format/huffman.h"
#include "kplib.h"

// Every field read is a case label that the previous read falls into.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif

namespace {

void makeMaps_d(DState *s) {
  s->nInUse = 0;
  for (Int32 i = 0; i < 256; i++)
    if (s->inUse[i]) {
      s->seqToUnseq[s->nInUse] = UChar(i);
      s->nInUse++;
    }
}

// Takes one more input byte into the bit buffer; false when the window is dry.
inline bool refillByte(DState *s) {
  kp_stream *strm = s->strm;
  if (strm->avail_in == 0) return false;
  s->bsBuff = (s->bsBuff << 8) | UInt32(static_cast<UChar>(*strm->next_in));
  s->bsLive += 8;
  strm->next_in++;
  strm->avail_in--;
  addTotal(strm->total_in_lo32, strm->total_in_hi32, 1);
  return true;
}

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
// value moved. The list is 256 bytes in a row from mtfa[mtfbase[0]].
inline UChar mtfMoveToFront(DState *s, Int32 p) {
  UChar *front = s->mtfa + s->mtfbase[0];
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

// Fills the shortcut table of one coding table by running the bit-by-bit
// decoding on every KP_LUT_BITS-bit pattern; codes that need more bits, or
// that the bit-by-bit decoding would reject, stay 0 and take the slow path.
void buildLut(DState *s, Int32 t) {
  const Int32 *limit = s->limit[t];
  const Int32 *base = s->base[t];
  const Int32 *perm = s->perm[t];
  Int32 minLen = s->minLens[t];
  for (Int32 v = 0; v < (1 << KP_LUT_BITS); v++) {
    UInt16 entry = 0;
    for (Int32 zn = minLen; zn <= KP_LUT_BITS; zn++) {
      Int32 zvec = v >> (KP_LUT_BITS - zn);
      if (zvec <= limit[zn]) {
        Int32 idx = zvec - base[zn];
        if (idx >= 0 && idx < KP_MAX_ALPHA_SIZE) entry = UInt16((zn << 9) | perm[idx]);
        break;
      }
    }
    s->lut[t][v] = entry;
  }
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

// The position of the symbol loop between two items: the symbol decoded next
// but not yet used, the selector group, the block length and the label the
// bit-by-bit decoder last stopped at.
struct SymbolCursor {
  Int32 nextSym;
  Int32 groupNo;
  Int32 groupPos;
  Int32 gSel;
  Int32 gMinlen;
  Int32 *gLimit;
  Int32 *gBase;
  Int32 *gPerm;
  Int32 nblock;
  Int32 es;
  Int32 N;
  Int32 label;  // the step label before any symbol is decoded here
  // The last symbol decoded here, from which the step label the bit-by-bit
  // decoder would have left is worked out when the loop hands back.
  bool haveLast;
  UInt32 lastPeek;     // its first KP_LUT_BITS bits
  Int32 lastFraction;  // the bits of a partly read byte held before it
  Int32 lastLen;
  Int32 lastSel;
  Int32 lastLabel;  // the label of its read; the label of a further bit is next
};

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

static_assert(ST_SYM_RUN_BIT == ST_SYM_RUN + 1 && ST_SYM_NEXT_BIT == ST_SYM_NEXT + 1);

// The step label the bit-by-bit loop leaves after the last symbol decoded
// here, as lutDecode and GET_MTF_VAL would have reached it from the same bits:
// the shortcut looks first at the bits of a partly read byte alone (missing
// ones taken as zeros) and takes in a byte while the code found is longer; on
// no entry the code is read bit by bit, and a code longer than the table's
// shortest leaves the label of a further bit.
Int32 slowPathLabel(const DState *s, const SymbolCursor &c) {
  const UInt16 *lut = s->lut[c.lastSel];
  for (Int32 have = c.lastFraction;; have += 8) {
    UInt32 shown = c.lastPeek;
    if (have < KP_LUT_BITS)
      shown = have == 0 ? 0 : (shown >> (KP_LUT_BITS - have)) << (KP_LUT_BITS - have);
    UInt16 e = lut[shown];
    if (e == 0) break;
    if ((e >> 9) <= have) return c.lastLabel;
  }
  return c.lastLen > s->minLens[c.lastSel] ? c.lastLabel + 1 : c.lastLabel;
}

// Runs whole items of the symbol loop (a move-to-front symbol, or a zero run
// with its byte) while the input window holds plenty of bits. An item that
// meets anything unusual (the window's end, a damaged code, a run too long)
// is undone and left to the bit-by-bit loop, which then does exactly what it
// always did; so the codes returned and the input consumed do not change.
// The cursor's fields live in locals here, so that the byte stores of the
// list and the block do not force them to be reloaded for every symbol.
template <bool Small>
void decodeItemsFromWindow(DState *s, SymbolCursor &cursor, Int32 nSelectors, Int32 EOB,
                           Int32 nblockMAX) {
  WindowBits bits(s);
  if (!bits.refill()) return;
  UInt32 *const tt = s->tt;
  UInt16 *const ll16 = s->ll16;
  Int32 *const unzftab = s->unzftab;
  const UChar *const seqToUnseq = s->seqToUnseq;
  const UChar *const selector = s->selector;

  // What a run that cannot be finished here restores.
  struct Position {
    Int32 nextSym, groupNo, groupPos, gSel;
    const UInt16 *lut;
    // the last symbol decoded: its first bits, the bits of a partly read
    // byte held before it, its length and the label of its read
    bool haveLast;
    UInt32 lastPeek;
    Int32 lastFraction, lastLen, lastLabel;
  };
  Position at{cursor.nextSym,
              cursor.groupNo,
              cursor.groupPos,
              cursor.gSel,
              s->lut[cursor.gSel],
              false,
              0,
              0,
              0,
              0};
  Int32 nblock = cursor.nblock;
  Int32 N = cursor.N, es = cursor.es;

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
    at.haveLast = true;
    at.lastPeek = top;
    at.lastFraction = bits.fraction();
    at.lastLen = len;
    at.lastLabel = label;
    bits.skip(len);
    return true;
  };

  while (at.nextSym != EOB) {
    Int32 sym;
    if (at.nextSym == KP_RUNA || at.nextSym == KP_RUNB) {
      const Position before = at;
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
      const UChar uc = seqToUnseq[s->mtfa[s->mtfbase[0]]];
      unzftab[uc] += runEs;
      if constexpr (Small)
        std::fill_n(ll16 + nblock, runEs, UInt16(uc));
      else
        std::fill_n(tt + nblock, runEs, UInt32(uc));
      nblock += runEs;
    } else {
      if (nblock >= nblockMAX || !decode(ST_SYM_NEXT, sym)) break;
      const UChar uc = seqToUnseq[mtfMoveToFront(s, at.nextSym - 1)];
      unzftab[uc]++;
      if constexpr (Small)
        ll16[nblock] = UInt16(uc);
      else
        tt[nblock] = UInt32(uc);
      nblock++;
      at.nextSym = sym;
    }
  }
  bits.finish();

  if (at.groupNo != cursor.groupNo) {
    cursor.gSel = at.gSel;
    cursor.gMinlen = s->minLens[at.gSel];
    cursor.gLimit = &(s->limit[at.gSel][0]);
    cursor.gBase = &(s->base[at.gSel][0]);
    cursor.gPerm = &(s->perm[at.gSel][0]);
  }
  cursor.nextSym = at.nextSym;
  cursor.groupNo = at.groupNo;
  cursor.groupPos = at.groupPos;
  cursor.nblock = nblock;
  cursor.N = N;
  cursor.es = es;
  cursor.haveLast = at.haveLast;
  cursor.lastPeek = at.lastPeek;
  cursor.lastFraction = at.lastFraction;
  cursor.lastLen = at.lastLen;
  cursor.lastSel = at.gSel;
  cursor.lastLabel = at.lastLabel;
  s->state = cursor.haveLast ? slowPathLabel(s, cursor) : cursor.label;
}

void resetMtfList(DState *s) {
  // The list sits at the end of its storage: positions 0 to 255 in order.
  s->mtfbase[0] = 4096 - 256;
  for (Int32 i = 0; i < 256; i++) s->mtfa[s->mtfbase[0] + i] = UChar(i);
}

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

// Turns the decoded block into the links of the inverse transform and fetches
// the first byte; false if the block turns out to be damaged.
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

// The block arrays are allocated once per stream; a repeated call after a
// failure must not leak what the first one obtained. False: out of memory.
bool allocateBlockArrays(DState *s) {
  kp_stream *strm = s->strm;
  if (s->smallDecompress) {
    Int32 n = blockCapacity(s->blockSize100k);
    if (s->ll16 == nullptr)
      s->ll16 = static_cast<UInt16 *>(strm->kpalloc(strm->opaque, n * Int32(sizeof(UInt16)), 1));
    if (s->ll4 == nullptr)
      s->ll4 = static_cast<UChar *>(strm->kpalloc(strm->opaque, (1 + n) >> 1, 1));
    return s->ll16 != nullptr && s->ll4 != nullptr;
  }
  Int32 n = blockCapacity(s->blockSize100k);
  if (s->tt == nullptr)
    s->tt = static_cast<UInt32 *>(strm->kpalloc(strm->opaque, n * Int32(sizeof(UInt32)), 1));
  return s->tt != nullptr;
}

// The selectors from their move-to-front positions.
void undoSelectorMtf(DState *s, Int32 nGroups, Int32 nSelectors) {
  UChar pos[KP_MAX_GROUPS], tmp, v;
  for (v = 0; v < nGroups; v++) pos[v] = v;

  for (Int32 i = 0; i < nSelectors; i++) {
    v = s->selectorMtf[i];
    tmp = pos[v];
    while (v > 0) {
      pos[v] = pos[v - 1];
      v--;
    }
    pos[0] = tmp;
    s->selector[i] = tmp;
  }
}

// The decode tables and the shortcut table of every code table.
void buildCodeTables(DState *s, Int32 nGroups, Int32 alphaSize) {
  for (Int32 t = 0; t < nGroups; t++) {
    Int32 minLen = 32;
    Int32 maxLen = 0;
    for (Int32 i = 0; i < alphaSize; i++) {
      if (s->len[t][i] > maxLen) maxLen = s->len[t][i];
      if (s->len[t][i] < minLen) minLen = s->len[t][i];
    }
    KP2_hbCreateDecodeTables(&(s->limit[t][0]), &(s->base[t][0]), &(s->perm[t][0]), &(s->len[t][0]),
                             minLen, maxLen, alphaSize);
    s->minLens[t] = minLen;
    buildLut(s, t);
  }
}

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

}  // namespace

// A resumable reader: each field read is a case label; when the input runs dry
// the working variables are saved and the call returns, and the next call jumps
// back to the same label.
#define RETURN(rrr)             \
  do {                          \
    retVal = rrr;               \
    goto save_state_and_return; \
  } while (0)

#define GET_BITS(lll, vvv, nnn)                                                \
  case lll:                                                                    \
    s->state = lll;                                                            \
    while (true) {                                                             \
      if (s->bsLive >= (nnn)) {                                                \
        vvv = Int32((s->bsBuff >> (s->bsLive - (nnn))) & ((1u << (nnn)) - 1)); \
        s->bsLive -= (nnn);                                                    \
        break;                                                                 \
      }                                                                        \
      if (!refillByte(s)) RETURN(KP_OK);                                       \
    }

#define GET_UCHAR(lll, uuu) GET_BITS(lll, uuu, 8)
#define GET_BIT(lll, uuu) GET_BITS(lll, uuu, 1)

#define GET_MTF_VAL(label1, label2, lval)                                                       \
  {                                                                                             \
    if (groupPos == 0) {                                                                        \
      groupNo++;                                                                                \
      if (groupNo >= nSelectors) RETURN(KP_DATA_ERROR);                                         \
      groupPos = KP_G_SIZE;                                                                     \
      gSel = s->selector[groupNo];                                                              \
      gMinlen = s->minLens[gSel];                                                               \
      gLimit = &(s->limit[gSel][0]);                                                            \
      gPerm = &(s->perm[gSel][0]);                                                              \
      gBase = &(s->base[gSel][0]);                                                              \
    }                                                                                           \
    groupPos--;                                                                                 \
    s->state = label1;                                                                          \
    if (!lutDecode(s, gSel, &lval)) {                                                           \
      zn = gMinlen;                                                                             \
      GET_BITS(label1, zvec, zn);                                                               \
      while (true) {                                                                            \
        if (zn > 20) RETURN(KP_DATA_ERROR);                                                     \
        if (zvec <= gLimit[zn]) break;                                                          \
        zn++;                                                                                   \
        GET_BIT(label2, zj);                                                                    \
        zvec = (zvec << 1) | zj;                                                                \
      }                                                                                         \
      if (zvec - gBase[zn] < 0 || zvec - gBase[zn] >= KP_MAX_ALPHA_SIZE) RETURN(KP_DATA_ERROR); \
      lval = gPerm[zvec - gBase[zn]];                                                           \
    }                                                                                           \
  }

Int32 decompressStep(DState *s) {
  UChar uc;
  Int32 retVal;

  // A new stream starts from zeroed working variables.
  if (s->state == ST_SIG_1) {
#define KP_RESET_RESUME_FIELD(type, name) s->save_##name = {};
    KP_DECODER_RESUME_FIELDS(KP_RESET_RESUME_FIELD)
#undef KP_RESET_RESUME_FIELD
  }

#define KP_RESTORE_RESUME_FIELD(type, name) type name = s->save_##name;
  KP_DECODER_RESUME_FIELDS(KP_RESTORE_RESUME_FIELD)
#undef KP_RESTORE_RESUME_FIELD

  retVal = KP_OK;

  switch (s->state) {
    GET_UCHAR(ST_SIG_1, uc);
    if (uc != KP_HDR_K) RETURN(KP_DATA_ERROR_MAGIC);

    GET_UCHAR(ST_SIG_2, uc);
    if (uc != KP_HDR_P) RETURN(KP_DATA_ERROR_MAGIC);

    GET_UCHAR(ST_SIG_3, uc)
    if (uc != KP_HDR_h) RETURN(KP_DATA_ERROR_MAGIC);

    GET_BITS(ST_LEVEL, s->blockSize100k, 8)
    if (s->blockSize100k < (KP_HDR_0 + 1) || s->blockSize100k > (KP_HDR_0 + 9))
      RETURN(KP_DATA_ERROR_MAGIC);
    s->blockSize100k -= KP_HDR_0;

    if (!allocateBlockArrays(s)) RETURN(KP_MEM_ERROR);

    GET_UCHAR(ST_BLOCK_SIG_1, uc);

    if (uc == magicByte(KP_EOS_MAGIC, 0)) goto endhdr_2;
    if (uc != magicByte(KP_BLOCK_MAGIC, 0)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_BLOCK_SIG_2, uc);
    if (uc != magicByte(KP_BLOCK_MAGIC, 1)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_BLOCK_SIG_3, uc);
    if (uc != magicByte(KP_BLOCK_MAGIC, 2)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_BLOCK_SIG_4, uc);
    if (uc != magicByte(KP_BLOCK_MAGIC, 3)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_BLOCK_SIG_5, uc);
    if (uc != magicByte(KP_BLOCK_MAGIC, 4)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_BLOCK_SIG_6, uc);
    if (uc != magicByte(KP_BLOCK_MAGIC, 5)) RETURN(KP_DATA_ERROR);

    s->currBlockNo++;
    if (s->verbosity >= 2) kpDiag(s->diag, "\n    [%d: huff+mtf ", s->currBlockNo);

    s->storedBlockCRC = 0;
    GET_UCHAR(ST_BLOCK_CRC_1, uc);
    s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_BLOCK_CRC_2, uc);
    s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_BLOCK_CRC_3, uc);
    s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_BLOCK_CRC_4, uc);
    s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);

    GET_BITS(ST_RAND_FLAG, s->blockRandomised, 1);

    s->origPtr = 0;
    GET_UCHAR(ST_ORIGIN_1, uc);
    s->origPtr = (s->origPtr << 8) | Int32(uc);
    GET_UCHAR(ST_ORIGIN_2, uc);
    s->origPtr = (s->origPtr << 8) | Int32(uc);
    GET_UCHAR(ST_ORIGIN_3, uc);
    s->origPtr = (s->origPtr << 8) | Int32(uc);

    if (s->origPtr < 0) RETURN(KP_DATA_ERROR);
    if (s->origPtr > 10 + blockCapacity(s->blockSize100k)) RETURN(KP_DATA_ERROR);

    // The range map, then the value map of each range in use.
    for (i = 0; i < 16; i++) {
      GET_BIT(ST_MAP_COARSE, uc);
      s->inUse16[i] = (uc == 1) ? True : False;
    }

    for (i = 0; i < 256; i++) s->inUse[i] = False;

    for (i = 0; i < 16; i++)
      if (s->inUse16[i])
        for (j = 0; j < 16; j++) {
          GET_BIT(ST_MAP_FINE, uc);
          if (uc == 1) s->inUse[i * 16 + j] = True;
        }
    makeMaps_d(s);
    if (s->nInUse == 0) RETURN(KP_DATA_ERROR);
    alphaSize = s->nInUse + 2;

    // The selectors.
    GET_BITS(ST_TABLE_COUNT, nGroups, 3);
    if (nGroups < 2 || nGroups > KP_MAX_GROUPS) RETURN(KP_DATA_ERROR);
    GET_BITS(ST_SELECTOR_COUNT, nSelectors, 15);
    if (nSelectors < 1 || nSelectors > KP_MAX_SELECTORS) RETURN(KP_DATA_ERROR);
    for (i = 0; i < nSelectors; i++) {
      j = 0;
      while (true) {
        GET_BIT(ST_SELECTOR, uc);
        if (uc == 0) break;
        j++;
        if (j >= nGroups) RETURN(KP_DATA_ERROR);
      }
      s->selectorMtf[i] = UChar(j);
    }

    undoSelectorMtf(s, nGroups, nSelectors);

    // The code lengths of every table.
    for (t = 0; t < nGroups; t++) {
      GET_BITS(ST_LEN_START, curr, 5);
      for (i = 0; i < alphaSize; i++) {
        while (true) {
          if (curr < 1 || curr > 20) RETURN(KP_DATA_ERROR);
          GET_BIT(ST_LEN_MORE, uc);
          if (uc == 0) break;
          GET_BIT(ST_LEN_STEP, uc);
          if (uc == 0)
            curr++;
          else
            curr--;
        }
        s->len[t][i] = UChar(curr);
      }
    }

    buildCodeTables(s, nGroups, alphaSize);

    // The symbols: move-to-front positions and zero runs.
    EOB = s->nInUse + 1;
    nblockMAX = blockCapacity(s->blockSize100k);
    groupNo = -1;
    groupPos = 0;

    for (i = 0; i <= 255; i++) s->unzftab[i] = 0;
    resetMtfList(s);

    nblock = 0;
    GET_MTF_VAL(ST_SYM_FIRST, ST_SYM_FIRST_BIT, nextSym);

    while (true) {
      {
        SymbolCursor c{};
        c.nextSym = nextSym;
        c.groupNo = groupNo;
        c.groupPos = groupPos;
        c.gSel = gSel;
        c.gMinlen = gMinlen;
        c.gLimit = gLimit;
        c.gBase = gBase;
        c.gPerm = gPerm;
        c.nblock = nblock;
        c.es = es;
        c.N = N;
        c.label = s->state;
        if (s->smallDecompress)
          decodeItemsFromWindow<true>(s, c, nSelectors, EOB, nblockMAX);
        else
          decodeItemsFromWindow<false>(s, c, nSelectors, EOB, nblockMAX);
        nextSym = c.nextSym;
        groupNo = c.groupNo;
        groupPos = c.groupPos;
        gSel = c.gSel;
        gMinlen = c.gMinlen;
        gLimit = c.gLimit;
        gBase = c.gBase;
        gPerm = c.gPerm;
        nblock = c.nblock;
        es = c.es;
        N = c.N;
      }
      if (nextSym == EOB) break;

      if (nextSym == KP_RUNA || nextSym == KP_RUNB) {
        es = -1;
        N = 1;
        do {
          // A 22nd digit would describe a run longer than any block.
          if (N >= 2 * 1024 * 1024) RETURN(KP_DATA_ERROR);
          if (nextSym == KP_RUNA)
            es = es + (0 + 1) * N;
          else if (nextSym == KP_RUNB)
            es = es + (1 + 1) * N;
          N = N * 2;
          GET_MTF_VAL(ST_SYM_RUN, ST_SYM_RUN_BIT, nextSym);
        } while (nextSym == KP_RUNA || nextSym == KP_RUNB);

        es++;
        uc = s->seqToUnseq[s->mtfa[s->mtfbase[0]]];
        s->unzftab[uc] += es;

        // The run must fit in the block: the same test as one per byte, made once.
        if (es > nblockMAX - nblock) RETURN(KP_DATA_ERROR);
        if (s->smallDecompress)
          std::fill_n(s->ll16 + nblock, es, UInt16(uc));
        else
          std::fill_n(s->tt + nblock, es, UInt32(uc));
        nblock += es;
        es = 0;
        continue;
      } else {
        if (nblock >= nblockMAX) RETURN(KP_DATA_ERROR);
        uc = s->seqToUnseq[mtfMoveToFront(s, nextSym - 1)];
        s->unzftab[uc]++;
        if (s->smallDecompress)
          s->ll16[nblock] = UInt16(uc);
        else
          s->tt[nblock] = UInt32(uc);
        nblock++;

        GET_MTF_VAL(ST_SYM_NEXT, ST_SYM_NEXT_BIT, nextSym);
        continue;
      }
    }

    // The end of the block: check the counts, then prepare the output walk.
    if (!finishBlock(s, nblock)) RETURN(KP_DATA_ERROR);
    RETURN(KP_OK);

  endhdr_2:

    GET_UCHAR(ST_END_SIG_2, uc);
    if (uc != magicByte(KP_EOS_MAGIC, 1)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_END_SIG_3, uc);
    if (uc != magicByte(KP_EOS_MAGIC, 2)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_END_SIG_4, uc);
    if (uc != magicByte(KP_EOS_MAGIC, 3)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_END_SIG_5, uc);
    if (uc != magicByte(KP_EOS_MAGIC, 4)) RETURN(KP_DATA_ERROR);
    GET_UCHAR(ST_END_SIG_6, uc);
    if (uc != magicByte(KP_EOS_MAGIC, 5)) RETURN(KP_DATA_ERROR);

    s->storedCombinedCRC = 0;
    GET_UCHAR(ST_STREAM_CRC_1, uc);
    s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_STREAM_CRC_2, uc);
    s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_STREAM_CRC_3, uc);
    s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
    GET_UCHAR(ST_STREAM_CRC_4, uc);
    s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);

    s->state = ST_STREAM_ENDED;
    RETURN(KP_STREAM_END);

    default:
      AssertH(False, 4001);
  }

  AssertH(False, 4002);

save_state_and_return:

#define KP_SAVE_RESUME_FIELD(type, name) s->save_##name = name;
  KP_DECODER_RESUME_FIELDS(KP_SAVE_RESUME_FIELD)
#undef KP_SAVE_RESUME_FIELD

  return retVal;
}

extern "C" KP_API Int32 KP2_decompress(DState *s) {
  return reportingInternalErrors([&] { return decompressStep(s); });
}
