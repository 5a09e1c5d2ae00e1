// kp2_walk_pairs_bench: whether walking a fast-mode block two bytes per link
// pays, and what walking the decoder's links once gives. The library's
// two-pass interleaved walk (one pass learns the chains, a second writes
// their bytes) is set against its one walk of the decoder's links (the
// chains' bytes kept in the links, then copied) and two paired walks kept
// here, where each load gives a byte and the byte after it:
//   in place  the first pass also turns each link it follows into the link
//             two steps on, so the second pass takes half the loads;
//   separate  a table of two-step links is built first, without a dependent
//             chain (a sequential read and a scatter), into memory of its
//             own, and both passes walk it: half the loads each, but 4 more
//             bytes per block byte than the library may use.
// The second byte of a pair is the sorted column's byte, found from the
// block's byte counts. Each run walks the first block of a file, made at -9;
// the four walks take turns, in a rotating order, and every run's bytes are
// checked against the library's. Times are per block, in ms; the ratios are
// the two-pass walk's time over each other's (above 1: the other is faster).
//
//   kp2_walk_pairs_bench [--runs=N] [FILE|DIR ...]   (default: the silesia
//   corpus)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "input_files.h"
#include "stage_blocks.h"

using namespace kpbench;

namespace {

#ifndef KP2_DEFAULT_CORPUS
#define KP2_DEFAULT_CORPUS "../shared/corpus"
#endif

constexpr int kLanes = 16;           // as the library's walk
constexpr UInt32 kBuf = 12288;       // the library's buffer size
constexpr UInt32 kMaxChains = 4497;  // what the library's chain tables hold
constexpr UInt32 kSeen = 0x80000000u;
constexpr UInt32 kLinkMask = 0xFFFFFu;
constexpr UInt32 kIdle = 0xFFFFFFFFu;

// The walk's bytes folded into one number, as they come.
struct Digest {
  UInt64 h = 0;
  UInt32 left;
  explicit Digest(UInt32 n) : left(n) {}
  void take(const UChar *p, UInt32 k) {
    for (UInt32 i = 0; i < k && left > 0; i++, left--) h = h * 31 + p[i];
  }
};

// The sorted column: which byte sits at a position, by a coarse table and a
// short search.
struct Column {
  std::vector<Int32> start;
  std::vector<UChar> steps;
  Column(const Int32 *counts, UInt32 n) : start(257, 0), steps((n >> 8) + 1, 0) {
    for (int c = 0; c < 256; c++) start[c + 1] = start[c] + counts[c];
    UInt32 c = 0;
    for (UInt32 b = 0; (b << 8) < n; b++) {
      while (UInt32(start[c + 1]) <= (b << 8)) c++;
      steps[b] = UChar(c);
    }
  }
  UChar at(UInt32 q) const {
    UInt32 c = steps[q >> 8];
    while (UInt32(start[c + 1]) <= q) c++;
    return UChar(c);
  }
};

// Chains start at the multiples of 1 << shift and at `first`, as in the library.
struct Grid {
  UInt32 shift = 8, mask, first, nGrid;
  Grid(UInt32 n, UInt32 first_) : first(first_) {
    while (((n + (1u << shift) - 1) >> shift) + 1 > kMaxChains) shift++;
    mask = (1u << shift) - 1;
    nGrid = (n + mask) >> shift;
  }
  bool starts(UInt32 p) const { return (p & mask) == 0 || p == first; }
  UInt32 idOf(UInt32 p) const { return (p & mask) == 0 ? p >> shift : nGrid; }
  UInt32 startOf(UInt32 c) const { return c == nGrid ? first : c << shift; }
  UInt32 count() const { return nGrid + ((first & mask) != 0 ? 1 : 0); }
};

// The second pass of a paired walk: the chains in walk order, a buffer at a
// time, each lane writing pairs from its chain. `pair` gives an entry's two
// bytes and its two-step link.
template <class Pair>
UInt64 writeChains(const Grid &g, const std::vector<UInt32> &len, const std::vector<UInt32> &next,
                   UInt32 n, const Pair &pair) {
  static UChar buf[kBuf];
  Digest d(n);
  UInt32 chain = g.idOf(g.first), pos = g.first, left = len[chain];
  while (d.left > 0) {
    UInt32 filled = 0;
    if (left > kBuf) {
      for (UInt32 i = 0; i < kBuf; i += 2) pos = pair(pos, buf + i);
      left -= kBuf;
      filled = kBuf;
    } else {
      struct Lane {
        UInt32 pos, left, out;
      } lane[kLanes];
      auto take = [&](Lane &l) {
        if (left > kBuf - filled) return false;
        l = {pos, left, filled};
        filled += left;
        chain = next[chain];
        pos = g.startOf(chain);
        left = len[chain];
        return true;
      };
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
          UChar two[2];
          l.pos = pair(l.pos, two);
          buf[l.out] = two[0];
          if (l.left >= 2) {
            buf[l.out + 1] = two[1];
            l.out += 2;
            l.left -= 2;
          } else
            l.left = 0;
          if (l.left == 0 && !take(l)) active--;
        }
      }
    }
    d.take(buf, filled);
  }
  return d.h;
}

// The library's walk, as the output stage runs it. The decoder's links are
// walked once, their bytes kept in the links; links of unknown making (the
// decoder's mark taken away) are walked twice: one pass learns the chains, a
// second writes their bytes.
UInt64 libraryWalk(DState *s, bool decoderLinks) {
  const UInt32 n = UInt32(s->save_nblock);
  if (!decoderLinks) lanesReset(s);
  if (!lanesBegin(s)) return 0;
  OutputLanes L = lanesState(s);
  Digest d(n);
  while (d.left > 0) {
    const UInt32 k = lanesFill(s, L);
    d.take(lanesBuffer(s), k);
  }
  return d.h;
}

// In place: the first pass writes, over each link it has followed, the link
// two steps on (marked, so that a position met twice would show).
UInt64 inPlaceWalk(DState *s) {
  UInt32 *tt = s->tt;
  const UInt32 n = UInt32(s->save_nblock);
  const Grid g(n, s->tPos);
  const Column col(s->unzftab, n);
  const UInt32 nc = g.count();
  std::vector<UInt32> len(nc), next(nc);
  struct Lane {
    UInt32 pos, prev, prevLow, len, id;
  } lane[kLanes];
  UInt32 taken = 0;
  int active = 0;
  for (Lane &l : lane) {
    if (taken < nc) {
      l = {g.startOf(taken), 0, 0, 0, taken};
      taken++;
      active++;
    } else
      l.id = kIdle;
  }
  while (active > 0) {
    for (Lane &l : lane) {
      if (l.id == kIdle) continue;
      const UInt32 e = tt[l.pos];
      const UInt32 to = e >> 8;
      if (to >= n) return 0;
      if (l.len > 0) tt[l.prev] = l.prevLow | (to << 8) | kSeen;
      l.len++;
      if (!g.starts(to)) {
        l.prev = l.pos;
        l.prevLow = e & 0xff;
        l.pos = to;
        continue;
      }
      len[l.id] = l.len;
      next[l.id] = g.idOf(to);
      if (taken < nc) {
        l = {g.startOf(taken), 0, 0, 0, taken};
        taken++;
      } else {
        l.id = kIdle;
        active--;
      }
    }
  }
  return writeChains(g, len, next, n, [&](UInt32 p, UChar *two) {
    const UInt32 e = tt[p];
    two[0] = UChar(e);
    two[1] = col.at(p);
    return (e >> 8) & kLinkMask;
  });
}

// Separate: pairs[j] holds the link two steps on from j, the byte one step on
// (the sorted column's byte at the position one step on), and whether the
// position one step on starts a chain. The walk starts one step back, where
// the sorted column's byte is the first byte wanted.
UInt64 separateWalk(DState *s, std::vector<UInt32> &pairs) {
  const UInt32 *tt = s->tt;
  const UInt32 n = UInt32(s->save_nblock);
  const UInt32 back = tt[s->origPtr] >> 8;
  const Grid g(n, back);
  const Column col(s->unzftab, n);
  {
    Int32 place[256];
    for (int c = 0; c < 256; c++) place[c] = col.start[c];
    UInt32 c = 0;
    for (UInt32 i = 0; i < n; i++) {
      while (UInt32(col.start[c + 1]) <= i) c++;
      const UInt32 e = tt[i];
      pairs[UInt32(place[e & 0xff]++)] = (e & ~0xffu) | c | (g.starts(i) ? kSeen : 0);
    }
  }
  const UInt32 nc = g.count();
  std::vector<UInt32> len(nc), next(nc);
  std::vector<UInt32> oddEnd;
  struct Lane {
    UInt32 pos, len, id;
  } lane[kLanes];
  UInt32 taken = 0;
  int active = 0;
  for (Lane &l : lane) {
    if (taken < nc) {
      l = {g.startOf(taken), 0, taken};
      taken++;
      active++;
    } else
      l.id = kIdle;
  }
  while (active > 0) {
    for (Lane &l : lane) {
      if (l.id == kIdle) continue;
      const UInt32 e = pairs[l.pos];
      const UInt32 to = (e >> 8) & kLinkMask;
      if (to >= n) return 0;
      if (e & kSeen) {
        // the next chain starts one step on, a link this table does not hold
        l.len++;
        len[l.id] = l.len;
        next[l.id] = g.idOf(tt[l.pos] >> 8);
      } else {
        l.len += 2;
        if (!g.starts(to)) {
          l.pos = to;
          continue;
        }
        len[l.id] = l.len;
        next[l.id] = g.idOf(to);
      }
      if (taken < nc) {
        l = {g.startOf(taken), 0, taken};
        taken++;
      } else {
        l.id = kIdle;
        active--;
      }
    }
  }
  return writeChains(g, len, next, n, [&](UInt32 p, UChar *two) {
    const UInt32 e = pairs[p];
    two[0] = col.at(p);
    two[1] = UChar(e);
    return (e >> 8) & kLinkMask;
  });
}

struct Times {
  double best = 1e30, total = 0;
  void add(double ms) {
    best = std::min(best, ms);
    total += ms;
  }
};

bool walkFile(const InputFile &f, int runs) {
  std::vector<char> raw, data;
  std::string error;
  if (!readWholeFile(f.path, &raw, &error) || raw.empty()) {
    std::fprintf(stderr, "%s: %s\n", f.path.c_str(), error.empty() ? "empty" : error.c_str());
    return false;
  }
  while (data.size() < 2700000) data.insert(data.end(), raw.begin(), raw.end());
  CompressorBlock comp;
  DecoderBlock dec;
  if (!comp.prepare(data, 9, &error) ||
      !dec.prepare(comp.compressedStream(), 0, comp.input(), comp.inputBytes(), &error)) {
    std::fprintf(stderr, "%s: %s\n", f.path.c_str(), error.c_str());
    return false;
  }
  DState *s = dec.state();
  std::vector<UInt32> pairs(std::size_t(s->save_nblock));
  dec.restoreDecoded();
  const UInt64 want = libraryWalk(s, false);
  if (!lanesOn(s)) {
    // The links are not one cycle (a periodic block): the library keeps the
    // serial walk, and so would a paired one.
    std::printf("%-22s the serial walk's block, skipped\n", f.label.c_str());
    return true;
  }
  Times t[4];
  for (int r = 0; r < runs; r++) {
    for (int k = 0; k < 4; k++) {
      const int v = (k + r) % 4;
      dec.restoreDecoded();
      const auto t0 = std::chrono::steady_clock::now();
      const UInt64 got = v == 0   ? libraryWalk(s, false)
                         : v == 1 ? inPlaceWalk(s)
                         : v == 2 ? separateWalk(s, pairs)
                                  : libraryWalk(s, true);
      const auto t1 = std::chrono::steady_clock::now();
      if (got != want) {
        std::fprintf(stderr, "%s: walk %d gave other bytes\n", f.label.c_str(), v);
        return false;
      }
      t[v].add(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  std::printf("%-22s %8.2f %8.2f %8.2f %8.2f %7.3f %7.3f %7.3f %9.3f\n", f.label.c_str(), t[0].best,
              t[1].best, t[2].best, t[3].best, t[0].best / t[1].best, t[0].best / t[2].best,
              t[0].best / t[3].best, t[0].total / t[3].total);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 20;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0)
      runs = std::max(1, std::atoi(argv[i] + 7));
    else
      args.push_back(argv[i]);
  }
  if (args.empty()) args.push_back(std::string(KP2_DEFAULT_CORPUS) + "/silesia");
  std::vector<InputFile> files;
  std::string error;
  if (!expandInputs(args, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%-22s %8s %8s %8s %8s %7s %7s %7s %9s\n", "block (first, -9)", "2 walks", "inplace",
              "separate", "1 walk", "best/in", "best/sep", "best/1", "total/1");
  bool ok = true;
  for (const InputFile &f : files) ok = walkFile(f, runs) && ok;
  return ok ? 0 : 1;
}
