#include "decompress/chain_bytes.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "common/types.h"
#include "decompress/chain_grid.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "format/constants.h"

namespace {

// Lanes walked at once: enough loads in flight to cover the wait of one. A
// step takes few enough instructions here that more lanes than the two-pass
// walk's still fit the processor's window (24 was faster than 16 and 32).
constexpr UInt32 kLanes = 24;
constexpr UInt32 kIdle = 0xFFFFFFFFu;
// A chain's word holds its length in the low 20 bits and its successor above.
constexpr UInt32 kLengthBits = 20;
constexpr UInt32 kMaxChains = 1u << (32 - kLengthBits);
// Positions take 20 bits, so a link's top 4 bits are free.
constexpr UInt32 kLinkMask = (1u << kLengthBits) - 1;
constexpr UInt32 kTopShift = 28;
constexpr UInt32 kTopMask = 0xFu << kTopShift;
static_assert(UInt32(blockCapacity(9)) <= kLinkMask + 1);
static_assert(((kLinkMask + 1) >> kSymbolStepShift) <= sizeof(DState::lut));
static_assert(kMaxChains * 4 <= UInt32(KP_MAX_SELECTORS) - sizeof(OutputLanes));
// The fewest steps worth a round of the walk with every lane.
constexpr std::size_t kMinRound = 64;
// A chain's place: its lane in the top byte, where its bytes begin below.
constexpr UInt32 kLaneShift = 24;
// Where a link's byte lies in memory.
constexpr std::size_t kLowByte = std::endian::native == std::endian::little ? 0 : 3;

UInt32 chainLength(const DState *s, UInt32 c) {
  return loadWord(s->selector, c) & kLinkMask;
}
UInt32 chainNext(const DState *s, UInt32 c) {
  return loadWord(s->selector, c) >> kLengthBits;
}

// Where each symbol's range of the sorted column begins: linking the block
// left each counter at the end of its symbol's range.
void rangeStarts(const DState *s, Int32 *starts) {
  starts[0] = 0;
  for (int c = 1; c <= 256; c++) starts[c] = s->cftab[c - 1];
}

// The chains start at the positions `first` plus a multiple of 1 << shift,
// so the walk from `first` begins on one; they are numbered from 0 upwards.
struct Grid {
  UInt32 shift;
  UInt32 mask;
  UInt32 offset;  // the first chain's start
  UInt32 count;

  Grid(UInt32 shift_, UInt32 n, UInt32 first)
      : shift(shift_),
        mask((1u << shift_) - 1),
        offset(first & mask),
        count((n - offset + mask) >> shift_) {}
  bool starts(UInt32 p) const { return ((p - offset) & mask) == 0; }
  UInt32 idOf(UInt32 p) const { return (p - offset) >> shift; }
  UInt32 startOf(UInt32 c) const { return offset + (c << shift); }
};

// The positions a lane's bytes are kept in: the low bytes of the links of a
// kLanes-th of the block, then the top bits of the same links, two to a byte.
// Lanes take the next chain not yet walked as they end one, and every lane
// keeps a byte per step, so they fill their stretches alike.
struct LaneRoom {
  UInt32 lo;       // the stretch's first position, even
  UInt32 primary;  // bytes kept in low bytes
  UInt32 room;     // bytes it can keep in all
};

LaneRoom roomOf(UInt32 lane, UInt32 n) {
  auto at = [&](UInt32 l) -> UInt32 {
    return l == kLanes ? n : UInt32(UInt64(n) * l / kLanes) & ~1u;
  };
  const UInt32 lo = at(lane), hi = at(lane + 1);
  return {lo, hi - lo, (hi - lo) + (hi / 2 - lo / 2)};
}

UInt32 topIndex(const LaneRoom &r, UInt32 kept) {
  return r.lo / 2 + (kept - r.primary);
}

void putTop(UInt32 *tt, UInt32 k, UChar b) {
  tt[2 * k] = (tt[2 * k] & ~kTopMask) | (UInt32(b & 0xF) << kTopShift);
  tt[2 * k + 1] = (tt[2 * k + 1] & ~kTopMask) | (UInt32(b >> 4) << kTopShift);
}

UChar getTop(const UInt32 *tt, UInt32 k) {
  return UChar((tt[2 * k] >> kTopShift) | ((tt[2 * k + 1] >> kTopShift) << 4));
}

struct Lane {
  UInt32 pos, len, id, kept;
  LaneRoom r;
};

// What a walk shares between its loops.
struct Walk {
  DState *s;
  const Grid &g;
  UInt32 n;
  const UChar *steps;
  const Int32 *starts;
  UChar *low;    // the low byte of tt[0]
  UInt32 taken;  // chains handed to lanes
};

// Hands lane l the next chain, whose bytes begin after what it has kept.
// False when every chain has been handed out.
bool takeChain(Walk &w, UInt32 l, Lane &ln) {
  if (w.taken == w.g.count) return false;
  ln.id = w.taken++;
  ln.pos = w.g.startOf(ln.id);
  ln.len = 0;
  storeWord(w.s->selectorMtf, ln.id, l << kLaneShift | ln.kept);
  return true;
}

// A lane has reached the start of the next chain: records the chain and
// takes another. False when none is left.
bool endChain(Walk &w, UInt32 l, Lane &ln) {
  storeWord(w.s->selector, ln.id, ln.len | w.g.idOf(ln.pos) << kLengthBits);
  return takeChain(w, l, ln);
}

// While every lane has a chain, the lanes step in rounds that none can run
// out of room in, with one branch per step for a chain's end and one for a
// position the coarse symbol table does not settle, which a link out of the
// block (false) is one of.
bool walkAllLanes(Walk &w, Lane *lane) {
  UInt32 *const tt = w.s->tt;
  // Every lane keeps one byte a step, so one count places every lane's next.
  UChar *from[kLanes], *chainAt[kLanes];
  std::size_t room = ~std::size_t(0);
  UInt32 pos[kLanes];
  for (UInt32 l = 0; l < kLanes; l++) {
    from[l] = w.low + 4 * std::size_t(lane[l].r.lo + lane[l].kept);
    room = std::min<std::size_t>(room, lane[l].r.primary - lane[l].kept);
    chainAt[l] = from[l] - 4 * std::size_t(lane[l].len);
    pos[l] = lane[l].pos;
  }
  std::size_t at = 0;  // bytes from `from` on, times 4
  const std::size_t end = room > kMinRound ? 4 * (room - kMinRound) : 0;
  bool sound = true;
  for (bool all = true; all && at < end; at += 4) {
#pragma GCC unroll 24  // kLanes
    for (UInt32 l = 0; l < kLanes; l++) {
      const UInt32 p = pos[l];
      // A position past the block finds no symbol in the table, so the one
      // test covers both (the table reaches every 20-bit position).
      Int32 c = w.steps[p >> kSymbolStepShift];
      if (UInt32(w.starts[c + 1]) <= p) [[unlikely]] {
        if (p >= w.n) {
          sound = false;
          all = false;
          break;
        }
        c = symbolAt(w.starts, p);
      }
      const UInt32 e = tt[p];
      from[l][at] = UChar(c);
      // No lane has kept a byte in the top bits yet, and they start clear.
      const UInt32 next = e >> 8;
      pos[l] = next;
      if (w.g.starts(next)) [[unlikely]] {
        Lane &ln = lane[l];
        ln.pos = next;
        ln.kept = UInt32((from[l] + at + 4 - w.low) / 4) - ln.r.lo;
        ln.len = UInt32((from[l] + at + 4 - chainAt[l]) / 4);
        if (endChain(w, l, ln)) {
          pos[l] = ln.pos;
          chainAt[l] = from[l] + at + 4;
        } else {
          ln.id = kIdle;
          all = false;
        }
      }
    }
  }
  for (UInt32 l = 0; l < kLanes; l++) {
    Lane &ln = lane[l];
    if (ln.id == kIdle) continue;
    ln.pos = pos[l];
    ln.kept = UInt32((from[l] + at - w.low) / 4) - ln.r.lo;
    ln.len = UInt32((from[l] + at - chainAt[l]) / 4);
  }
  return sound;
}

// The walk: the lanes walk the chains, each to the start of the next chain,
// keeping the chain's bytes and recording its length, successor and place.
// False if a link leaves the block or a lane runs out of room (as it does if
// the links are no permutation).
bool walkAndKeep(DState *s, const Grid &g, UInt32 n, const UChar *steps, const Int32 *starts) {
  UInt32 *const tt = s->tt;
  Walk w{s, g, n, steps, starts, reinterpret_cast<UChar *>(tt) + kLowByte, 0};
  Lane lane[kLanes];
  UInt32 active = 0;
  for (UInt32 l = 0; l < kLanes; l++) {
    Lane &ln = lane[l];
    ln.kept = 0;
    ln.r = roomOf(l, n);
    if (takeChain(w, l, ln))
      active++;
    else
      ln.id = kIdle;
  }
  if (active == kLanes && !walkAllLanes(w, lane)) return false;
  active = 0;
  for (const Lane &ln : lane) active += ln.id != kIdle;
  while (active > 0) {
    for (UInt32 l = 0; l < kLanes; l++) {
      Lane &ln = lane[l];
      if (ln.id == kIdle) continue;
      const UInt32 next = (tt[ln.pos] >> 8) & kLinkMask;
      if (next >= n) return false;
      const UChar b = UChar(symbolFromSteps(steps, starts, ln.pos));
      if (ln.kept < ln.r.primary)
        w.low[4 * std::size_t(ln.r.lo + ln.kept)] = b;
      else if (ln.kept < ln.r.room)
        putTop(tt, topIndex(ln.r, ln.kept), b);
      else
        return false;
      ln.kept++;
      ln.len++;
      ln.pos = next;
      if (!g.starts(next)) continue;
      if (!endChain(w, l, ln)) {
        ln.id = kIdle;
        active--;
      }
    }
  }
  return true;
}

// True if the chains from `first` return to it after exactly n positions;
// `last` is then the chain that leads back to it.
bool formsOneCycle(const DState *s, const Grid &g, UInt32 n, UInt32 first, UInt32 &last) {
  const UInt32 c0 = g.idOf(first);
  UInt32 c = c0;
  UInt64 total = 0;
  for (UInt32 k = 0; k < g.count; k++) {
    total += chainLength(s, c);
    last = c;
    c = chainNext(s, c);
    if (c == c0) break;
  }
  return c == c0 && total == n;
}

// Puts back what the walk kept in the links: the top bits were clear, and a
// position's byte is the symbol of the position that links to it.
void restoreLinks(DState *s, UInt32 n, const Int32 *starts) {
  UInt32 *const tt = s->tt;
  UChar *const low = reinterpret_cast<UChar *>(tt) + kLowByte;
  for (UInt32 j = 0; j < n; j++) tt[j] &= ~kTopMask;
  for (UInt32 c = 0; c < 256; c++)
    for (UInt32 j = UInt32(starts[c]); j < UInt32(starts[c + 1]); j++) {
      const UInt32 to = tt[j] >> 8;
      if (to < n) low[4 * std::size_t(to)] = UChar(c);
    }
}

// Copies `count` kept bytes of a chain from byte `at` on.
void copyKept(const DState *s, UInt32 chain, UInt32 at, UChar *out, UInt32 count) {
  const UInt32 place = loadWord(s->selectorMtf, chain);
  const LaneRoom r = roomOf(place >> kLaneShift, UInt32(s->save_nblock));
  UInt32 v = (place & ((1u << kLaneShift) - 1)) + at;
  const UInt32 *const tt = s->tt;
  UInt32 i = 0;
  if (v < r.primary) {
    const UInt32 *from = tt + r.lo + v;
    const UInt32 m = r.primary - v < count ? r.primary - v : count;
    for (; i < m; i++) out[i] = UChar(from[i]);
    v += m;
  }
  for (; i < count; i++, v++) out[i] = getTop(tt, topIndex(r, v));
}

}  // namespace

bool chainBytesBegin(DState *s, OutputLanes &L) {
  const UInt32 n = UInt32(s->save_nblock);
  const UInt32 first = s->tPos;
  if (n == 0 || n > kLinkMask + 1 || first >= n) return false;
  UInt32 shift = 5;
  while (((n + (1u << shift) - 1) >> shift) + 1 > kMaxChains) shift++;
  const Grid g(shift, n, first);
  Int32 starts[257];
  rangeStarts(s, starts);
  // The symbol of every 128th position, in the buffer until the walk is done.
  UChar *steps = lanesBuffer(s);
  for (UInt32 b = 0; (b << kSymbolStepShift) < n; b++)
    steps[b] = UChar(symbolAt(starts, b << kSymbolStepShift));
  UInt32 last = 0;
  if (!walkAndKeep(s, g, n, steps, starts) || !formsOneCycle(s, g, n, first, last)) {
    restoreLinks(s, n, starts);
    return false;
  }
  // A position's kept byte is the one the walk writes at the next position,
  // so the walk from `first` begins with the last byte of the chain before.
  L.shift = shift;
  L.first = first;
  L.cursor = last;
  L.cursorPos = chainLength(s, last) - 1;
  L.cursorLeft = 1;
  L.bufPos = 0;
  L.bufLen = 0;
  return true;
}

std::uint32_t chainBytesFill(DState *s, OutputLanes &L, unsigned char *buf, std::uint32_t room) {
  UInt32 chain = L.cursor;
  UInt32 at = L.cursorPos;
  UInt32 left = L.cursorLeft;
  UInt32 filled = 0;
  while (filled < room) {
    const UInt32 take = left < room - filled ? left : room - filled;
    copyKept(s, chain, at, buf + filled, take);
    filled += take;
    at += take;
    left -= take;
    if (left == 0) {
      chain = chainNext(s, chain);
      at = 0;
      left = chainLength(s, chain);
    }
  }
  L.cursor = chain;
  L.cursorPos = at;
  L.cursorLeft = left;
  return filled;
}
