// Block sorting: the fallback prefix-doubling sort, the main radix/quick sort
// under a work budget, and the driver that chooses between them.
#include "compress/block_sort.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "compress/compress_state.h"
#include "compress/sort/byte_entropy.h"
#include "compress/sort/lyndon_sort.h"
#include "kplib.h"

namespace {

// ---------------------------------------------------------------- shared by both sorts

inline void swapEntries(UInt32 &a, UInt32 &b) {
  UInt32 t = a;
  a = b;
  b = t;
}

inline void swapRuns(UInt32 *v, Int32 yyp1, Int32 yyp2, Int32 yyn) {
  while (yyn > 0) {
    swapEntries(v[yyp1], v[yyp2]);
    yyp1++;
    yyp2++;
    yyn--;
  }
}

inline Int32 minOf(Int32 a, Int32 b) {
  return a < b ? a : b;
}

// The three-way partition both quicksorts use, on the key of each entry:
// entries equal to med collect at both ends, smaller ones end up left of
// greater ones. On return unLo > unHi.
struct Partition {
  Int32 ltLo, unLo, unHi, gtHi;
};

template <typename Key>
inline Partition partition3(UInt32 *v, Int32 lo, Int32 hi, Int32 med, Key key) {
  Int32 unLo = lo, ltLo = lo, unHi = hi, gtHi = hi;
  while (true) {
    while (true) {
      if (unLo > unHi) break;
      Int32 n = key(v[unLo]) - med;
      if (n == 0) {
        swapEntries(v[unLo], v[ltLo]);
        ltLo++;
        unLo++;
        continue;
      }
      if (n > 0) break;
      unLo++;
    }
    while (true) {
      if (unLo > unHi) break;
      Int32 n = key(v[unHi]) - med;
      if (n == 0) {
        swapEntries(v[unHi], v[gtHi]);
        gtHi--;
        unHi--;
        continue;
      }
      if (n < 0) break;
      unHi--;
    }
    if (unLo > unHi) break;
    swapEntries(v[unLo], v[unHi]);
    unLo++;
    unHi--;
  }
  return {ltLo, unLo, unHi, gtHi};
}

// Moves the entries equal to the pivot from both ends into the middle.
inline void moveEqualToMiddle(UInt32 *v, Int32 lo, Int32 hi, const Partition &p) {
  Int32 n = minOf(p.ltLo - lo, p.unLo - p.ltLo);
  swapRuns(v, lo, p.unLo - n, n);
  Int32 m = minOf(hi - p.gtHi, p.gtHi - p.unHi);
  swapRuns(v, p.unLo, hi - m + 1, m);
}

// ---------------------------------------------------------------- fallback sort

void fallbackSimpleSort(UInt32 *fmap, UInt32 *eclass, Int32 lo, Int32 hi) {
  if (lo == hi) return;

  if (hi - lo > 3) {
    for (Int32 i = hi - 4; i >= lo; i--) {
      UInt32 tmp = fmap[i];
      UInt32 ec_tmp = eclass[tmp];
      Int32 j;
      for (j = i + 4; j <= hi && ec_tmp > eclass[fmap[j]]; j += 4) fmap[j - 4] = fmap[j];
      fmap[j - 4] = tmp;
    }
  }

  for (Int32 i = hi - 1; i >= lo; i--) {
    UInt32 tmp = fmap[i];
    UInt32 ec_tmp = eclass[tmp];
    Int32 j;
    for (j = i + 1; j <= hi && ec_tmp > eclass[fmap[j]]; j++) fmap[j - 1] = fmap[j];
    fmap[j - 1] = tmp;
  }
}

constexpr int FALLBACK_QSORT_SMALL_THRESH = 10;
constexpr int FALLBACK_QSORT_STACK_SIZE = 100;

void fallbackQSort3(UInt32 *fmap, UInt32 *eclass, Int32 loSt, Int32 hiSt) {
  Int32 stackLo[FALLBACK_QSORT_STACK_SIZE];
  Int32 stackHi[FALLBACK_QSORT_STACK_SIZE];
  UInt32 r = 0;
  Int32 sp = 0;

  stackLo[sp] = loSt;
  stackHi[sp] = hiSt;
  sp++;

  while (sp > 0) {
    AssertH(sp < FALLBACK_QSORT_STACK_SIZE - 1, 1004);
    sp--;
    Int32 lo = stackLo[sp];
    Int32 hi = stackHi[sp];

    if (hi - lo < FALLBACK_QSORT_SMALL_THRESH) {
      fallbackSimpleSort(fmap, eclass, lo, hi);
      continue;
    }

    // A cheap pseudo-random pivot choice guards against bad cases.
    r = ((r * 7621) + 1) & 0x7fff;
    UInt32 med;
    UInt32 r3 = r % 3;
    if (r3 == 0)
      med = eclass[fmap[lo]];
    else if (r3 == 1)
      med = eclass[fmap[(lo + hi) >> 1]];
    else
      med = eclass[fmap[hi]];

    Partition p =
        partition3(fmap, lo, hi, Int32(med), [eclass](UInt32 x) { return Int32(eclass[x]); });

    if (p.gtHi < p.ltLo) continue;

    moveEqualToMiddle(fmap, lo, hi, p);

    Int32 n = lo + p.unLo - p.ltLo - 1;
    Int32 m = hi - (p.gtHi - p.unHi) + 1;

    if (n - lo > hi - m) {
      stackLo[sp] = lo;
      stackHi[sp] = n;
      sp++;
      stackLo[sp] = m;
      stackHi[sp] = hi;
      sp++;
    } else {
      stackLo[sp] = m;
      stackHi[sp] = hi;
      sp++;
      stackLo[sp] = lo;
      stackHi[sp] = n;
      sp++;
    }
  }
}

inline void setBit(UInt32 *bhtab, Int32 zz) {
  bhtab[zz >> 5] |= (1u << (zz & 31));
}
inline void clearBit(UInt32 *bhtab, Int32 zz) {
  bhtab[zz >> 5] &= ~(1u << (zz & 31));
}
inline bool isSetBit(const UInt32 *bhtab, Int32 zz) {
  return (bhtab[zz >> 5] & (1u << (zz & 31))) != 0;
}
inline UInt32 wordOf(const UInt32 *bhtab, Int32 zz) {
  return bhtab[zz >> 5];
}
inline bool unaligned(Int32 zz) {
  return (zz & 0x01f) != 0;
}

}  // namespace

// Prefix-doubling sort; eclass doubles as the block's bytes before and after.
void fallbackSort(UInt32 *fmap, UInt32 *eclass, UInt32 *bhtab, Int32 nblock, Int32 verb,
                  KpDiag *diag) {
  Int32 ftab[257];
  Int32 ftabCopy[256];
  UChar *eclass8 = reinterpret_cast<UChar *>(eclass);

  if (verb >= 4) kpDiag(diag, "        bucket sorting ...\n");
  for (Int32 i = 0; i < 257; i++) ftab[i] = 0;
  for (Int32 i = 0; i < nblock; i++) ftab[eclass8[i]]++;
  for (Int32 i = 0; i < 256; i++) ftabCopy[i] = ftab[i];
  for (Int32 i = 1; i < 257; i++) ftab[i] += ftab[i - 1];

  for (Int32 i = 0; i < nblock; i++) {
    Int32 j = eclass8[i];
    Int32 k = ftab[j] - 1;
    ftab[j] = k;
    fmap[k] = UInt32(i);
  }

  Int32 nBhtab = 2 + (nblock / 32);
  for (Int32 i = 0; i < nBhtab; i++) bhtab[i] = 0;
  for (Int32 i = 0; i < 256; i++) setBit(bhtab, ftab[i]);

  // Sentinel bits stop both bit scans just past the end of the block.
  for (Int32 i = 0; i < 32; i++) {
    setBit(bhtab, nblock + 2 * i);
    clearBit(bhtab, nblock + 2 * i + 1);
  }

  Int32 H = 1;
  while (true) {
    if (verb >= 4) kpDiag(diag, "        depth %6d has ", H);

    Int32 j = 0;
    for (Int32 i = 0; i < nblock; i++) {
      if (isSetBit(bhtab, i)) j = i;
      Int32 k = Int32(fmap[i]) - H;
      if (k < 0) k += nblock;
      eclass[k] = UInt32(j);
    }

    Int32 nNotDone = 0;
    Int32 r = -1;
    while (true) {
      // Find the next non-singleton bucket.
      Int32 k = r + 1;
      while (isSetBit(bhtab, k) && unaligned(k)) k++;
      if (isSetBit(bhtab, k)) {
        while (wordOf(bhtab, k) == 0xffffffff) k += 32;
        while (isSetBit(bhtab, k)) k++;
      }
      Int32 l = k - 1;
      if (l >= nblock) break;
      while (!isSetBit(bhtab, k) && unaligned(k)) k++;
      if (!isSetBit(bhtab, k)) {
        while (wordOf(bhtab, k) == 0x00000000) k += 32;
        while (!isSetBit(bhtab, k)) k++;
      }
      r = k - 1;
      if (r >= nblock) break;

      // Sort the bucket and mark the heads of its new sub-buckets.
      if (r > l) {
        nNotDone += (r - l + 1);
        fallbackQSort3(fmap, eclass, l, r);
        Int32 cc = -1;
        for (Int32 i = l; i <= r; i++) {
          Int32 cc1 = Int32(eclass[fmap[i]]);
          if (cc != cc1) {
            setBit(bhtab, i);
            cc = cc1;
          }
        }
      }
    }

    if (verb >= 4) kpDiag(diag, "%6d unresolved strings\n", nNotDone);

    H *= 2;
    if (H > nblock || nNotDone == 0) break;
  }

  // The byte of each sorted slot follows from the counts, so the block can be
  // rebuilt where eclass stood.
  if (verb >= 4) kpDiag(diag, "        reconstructing block ...\n");
  Int32 j = 0;
  for (Int32 i = 0; i < nblock; i++) {
    while (ftabCopy[j] == 0) j++;
    ftabCopy[j]--;
    eclass8[fmap[i]] = UChar(j);
  }
  AssertH(j < 256, 1005);
}

namespace {

// ---------------------------------------------------------------- main sort

inline UInt64 load64(const void *p) {
  UInt64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline UInt32 load32(const void *p) {
  UInt32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Index of the first differing byte of two little-endian words that differ.
inline int firstDiffByte(UInt64 x) {
  return __builtin_ctzll(x) >> 3;
}

inline bool mainGtU(UInt32 i1, UInt32 i2, const UChar *block, const UInt16 *quadrant, UInt32 nblock,
                    Int32 *budget) {
  if constexpr (std::endian::native == std::endian::little) {
    // The first 12 bytes need neither wrap tests nor quadrant values; words
    // loaded big-endian compare like their bytes in order.
    UInt64 a = __builtin_bswap64(load64(block + i1));
    UInt64 b = __builtin_bswap64(load64(block + i2));
    if (a != b) return a > b;
    UInt32 a4 = __builtin_bswap32(load32(block + i1 + 8));
    UInt32 b4 = __builtin_bswap32(load32(block + i2 + 8));
    if (a4 != b4) return a4 > b4;
    i1 += 12;
    i2 += 12;

    // Eight positions at a time: the first position where either the byte or
    // the quadrant value differs decides, the byte before the quadrant.
    Int32 k = Int32(nblock) + 8;
    do {
      UInt64 bx = load64(block + i1) ^ load64(block + i2);
      UInt64 qlo = load64(quadrant + i1) ^ load64(quadrant + i2);
      UInt64 qhi = load64(quadrant + i1 + 4) ^ load64(quadrant + i2 + 4);
      if ((bx | qlo | qhi) != 0) {
        int tb = bx ? firstDiffByte(bx) : 8;
        int tq = qlo ? (firstDiffByte(qlo) >> 1) : qhi ? 4 + (firstDiffByte(qhi) >> 1) : 8;
        if (tb <= tq) return block[i1 + UInt32(tb)] > block[i2 + UInt32(tb)];
        return quadrant[i1 + UInt32(tq)] > quadrant[i2 + UInt32(tq)];
      }
      i1 += 8;
      i2 += 8;
      if (i1 >= nblock) i1 -= nblock;
      if (i2 >= nblock) i2 -= nblock;
      k -= 8;
      (*budget)--;
    } while (k >= 0);
    return false;
  } else {
    for (int t = 0; t < 12; t++) {
      UChar c1 = block[i1];
      UChar c2 = block[i2];
      if (c1 != c2) return c1 > c2;
      i1++;
      i2++;
    }

    Int32 k = Int32(nblock) + 8;
    do {
      for (int t = 0; t < 8; t++) {
        UChar c1 = block[i1];
        UChar c2 = block[i2];
        if (c1 != c2) return c1 > c2;
        UInt16 s1 = quadrant[i1];
        UInt16 s2 = quadrant[i2];
        if (s1 != s2) return s1 > s2;
        i1++;
        i2++;
      }
      if (i1 >= nblock) i1 -= nblock;
      if (i2 >= nblock) i2 -= nblock;
      k -= 8;
      (*budget)--;
    } while (k >= 0);
    return false;
  }
}

constexpr Int32 incs[14] = {1,    4,    13,    40,    121,    364,    1093,
                            3280, 9841, 29524, 88573, 265720, 797161, 2391484};

void mainSimpleSort(UInt32 *ptr, const UChar *block, const UInt16 *quadrant, Int32 nblock, Int32 lo,
                    Int32 hi, Int32 d, Int32 *budget) {
  Int32 bigN = hi - lo + 1;
  if (bigN < 2) return;

  Int32 hp = 0;
  while (incs[hp] < bigN) hp++;
  hp--;

  for (; hp >= 0; hp--) {
    Int32 h = incs[hp];
    Int32 i = lo + h;
    while (true) {
      bool groupDone = true;
      for (int rep = 0; rep < 3; rep++) {
        if (i > hi) {
          groupDone = false;
          break;
        }
        UInt32 v = ptr[i];
        Int32 j = i;
        while (mainGtU(ptr[j - h] + UInt32(d), v + UInt32(d), block, quadrant, UInt32(nblock),
                       budget)) {
          ptr[j] = ptr[j - h];
          j = j - h;
          if (j <= (lo + h - 1)) break;
        }
        ptr[j] = v;
        i++;
      }
      if (!groupDone) break;
      if (*budget < 0) return;
    }
  }
}

inline UChar mmed3(UChar a, UChar b, UChar c) {
  if (a > b) {
    UChar t = a;
    a = b;
    b = t;
  }
  if (b > c) {
    b = c;
    if (a > b) b = a;
  }
  return b;
}

constexpr int MAIN_QSORT_SMALL_THRESH = 20;
constexpr int MAIN_QSORT_DEPTH_THRESH = 2 + 12;
constexpr int MAIN_QSORT_STACK_SIZE = 100;

void mainQSort3(UInt32 *ptr, const UChar *block, const UInt16 *quadrant, Int32 nblock, Int32 loSt,
                Int32 hiSt, Int32 dSt, Int32 *budget) {
  Int32 stackLo[MAIN_QSORT_STACK_SIZE];
  Int32 stackHi[MAIN_QSORT_STACK_SIZE];
  Int32 stackD[MAIN_QSORT_STACK_SIZE];
  Int32 sp = 0;

  auto push = [&](Int32 lz, Int32 hz, Int32 dz) {
    stackLo[sp] = lz;
    stackHi[sp] = hz;
    stackD[sp] = dz;
    sp++;
  };

  push(loSt, hiSt, dSt);

  while (sp > 0) {
    AssertH(sp < MAIN_QSORT_STACK_SIZE - 2, 1001);
    sp--;
    Int32 lo = stackLo[sp];
    Int32 hi = stackHi[sp];
    Int32 d = stackD[sp];

    if (hi - lo < MAIN_QSORT_SMALL_THRESH || d > MAIN_QSORT_DEPTH_THRESH) {
      mainSimpleSort(ptr, block, quadrant, nblock, lo, hi, d, budget);
      if (*budget < 0) return;
      continue;
    }

    Int32 med = mmed3(block[ptr[lo] + d], block[ptr[hi] + d], block[ptr[(lo + hi) >> 1] + d]);

    Partition p =
        partition3(ptr, lo, hi, med, [block, d](UInt32 x) { return Int32(block[x + UInt32(d)]); });

    if (p.gtHi < p.ltLo) {
      push(lo, hi, d + 1);
      continue;
    }

    moveEqualToMiddle(ptr, lo, hi, p);

    Int32 n = lo + p.unLo - p.ltLo - 1;
    Int32 m = hi - (p.gtHi - p.unHi) + 1;

    Int32 nextLo[3] = {lo, m, n + 1};
    Int32 nextHi[3] = {n, hi, m - 1};
    Int32 nextD[3] = {d, d, d + 1};

    auto size = [&](int z) { return nextHi[z] - nextLo[z]; };
    auto swapRanges = [&](int a, int b) {
      Int32 t;
      t = nextLo[a], nextLo[a] = nextLo[b], nextLo[b] = t;
      t = nextHi[a], nextHi[a] = nextHi[b], nextHi[b] = t;
      t = nextD[a], nextD[a] = nextD[b], nextD[b] = t;
    };
    if (size(0) < size(1)) swapRanges(0, 1);
    if (size(1) < size(2)) swapRanges(1, 2);
    if (size(0) < size(1)) swapRanges(0, 1);

    push(nextLo[0], nextHi[0], nextD[0]);
    push(nextLo[1], nextHi[1], nextD[1]);
    push(nextLo[2], nextHi[2], nextD[2]);
  }
}

constexpr UInt32 SETMASK = 1u << 21;
constexpr UInt32 CLEARMASK = ~SETMASK;

// Radix pass on the first two bytes of every rotation: counts each pair into
// ftab, clears the quadrants and copies the overshoot.
void countPairs(UChar *block, UInt16 *quadrant, UInt32 *ftab, Int32 nblock) {
  for (Int32 i = 65536; i >= 0; i--) ftab[i] = 0;

  UInt32 j = UInt32(block[0]) << 8;
  Int32 i = nblock - 1;
  for (; i >= 3; i -= 4) {
    quadrant[i] = 0;
    j = (j >> 8) | (UInt32(block[i]) << 8);
    ftab[j]++;
    quadrant[i - 1] = 0;
    j = (j >> 8) | (UInt32(block[i - 1]) << 8);
    ftab[j]++;
    quadrant[i - 2] = 0;
    j = (j >> 8) | (UInt32(block[i - 2]) << 8);
    ftab[j]++;
    quadrant[i - 3] = 0;
    j = (j >> 8) | (UInt32(block[i - 3]) << 8);
    ftab[j]++;
  }
  for (; i >= 0; i--) {
    quadrant[i] = 0;
    j = (j >> 8) | (UInt32(block[i]) << 8);
    ftab[j]++;
  }

  // The overshoot lets comparisons run past the end without wrapping.
  for (i = 0; i < 34; i++) {
    block[nblock + i] = block[i];
    quadrant[nblock + i] = 0;
  }
}

// Turns the pair counts into bucket starts and places every rotation in the
// bucket of its first two bytes.
void placeInBuckets(UInt32 *ptr, const UChar *block, UInt32 *ftab, Int32 nblock) {
  for (Int32 i = 1; i <= 65536; i++) ftab[i] += ftab[i - 1];

  UInt32 s = UInt32(block[0]) << 8;
  UInt32 j;
  Int32 i = nblock - 1;
  for (; i >= 3; i -= 4) {
    s = (s >> 8) | (UInt32(block[i]) << 8);
    j = ftab[s] - 1;
    ftab[s] = j;
    ptr[j] = UInt32(i);
    s = (s >> 8) | (UInt32(block[i - 1]) << 8);
    j = ftab[s] - 1;
    ftab[s] = j;
    ptr[j] = UInt32(i - 1);
    s = (s >> 8) | (UInt32(block[i - 2]) << 8);
    j = ftab[s] - 1;
    ftab[s] = j;
    ptr[j] = UInt32(i - 2);
    s = (s >> 8) | (UInt32(block[i - 3]) << 8);
    j = ftab[s] - 1;
    ftab[s] = j;
    ptr[j] = UInt32(i - 3);
  }
  for (; i >= 0; i--) {
    s = (s >> 8) | (UInt32(block[i]) << 8);
    j = ftab[s] - 1;
    ftab[s] = j;
    ptr[j] = UInt32(i);
  }
}

// Big buckets are handled smallest first, so the copying scans do most work.
void orderBigBuckets(const UInt32 *ftab, Int32 *runningOrder) {
  for (Int32 i = 0; i <= 255; i++) runningOrder[i] = i;

  auto bigFreq = [&](Int32 b) { return ftab[(b + 1) << 8] - ftab[b << 8]; };
  Int32 h = 1;
  do h = 3 * h + 1;
  while (h <= 256);
  do {
    h = h / 3;
    for (Int32 i = h; i <= 255; i++) {
      Int32 vv = runningOrder[i];
      Int32 jj = i;
      while (bigFreq(runningOrder[jj - h]) > bigFreq(vv)) {
        runningOrder[jj] = runningOrder[jj - h];
        jj = jj - h;
        if (jj <= (h - 1)) break;
      }
      runningOrder[jj] = vv;
    }
  } while (h != 1);
}

// Sorts the unsorted small buckets (ss, j) with j != ss; false when the work
// budget ran out.
bool sortSmallBuckets(UInt32 *ptr, const UChar *block, const UInt16 *quadrant, UInt32 *ftab,
                      Int32 nblock, Int32 ss, Int32 verb, Int32 *budget, KpDiag *diag,
                      Int32 &numQSorted) {
  for (Int32 jb = 0; jb <= 255; jb++) {
    if (jb != ss) {
      Int32 sb = (ss << 8) + jb;
      if (!(ftab[sb] & SETMASK)) {
        Int32 lo = Int32(ftab[sb] & CLEARMASK);
        Int32 hi = Int32(ftab[sb + 1] & CLEARMASK) - 1;
        if (hi > lo) {
          if (verb >= 4)
            kpDiag(diag, "        qsort [0x%x, 0x%x]   done %d   this %d\n", ss, jb, numQSorted,
                   hi - lo + 1);
          mainQSort3(ptr, block, quadrant, nblock, lo, hi, 2, budget);
          numQSorted += (hi - lo + 1);
          if (*budget < 0) return false;
        }
      }
      ftab[sb] |= SETMASK;
    }
  }
  return true;
}

// The order of every (k, ss) bucket follows from the sorted (ss, k) ones.
void copyFromBigBucket(UInt32 *ptr, const UChar *block, UInt32 *ftab, Int32 nblock, Int32 ss,
                       const Bool *bigDone) {
  Int32 copyStart[256];
  Int32 copyEnd[256];
  for (Int32 jb = 0; jb <= 255; jb++) {
    copyStart[jb] = Int32(ftab[(jb << 8) + ss] & CLEARMASK);
    copyEnd[jb] = Int32(ftab[(jb << 8) + ss + 1] & CLEARMASK) - 1;
  }
  for (Int32 jj = Int32(ftab[ss << 8] & CLEARMASK); jj < copyStart[ss]; jj++) {
    Int32 k = Int32(ptr[jj]) - 1;
    if (k < 0) k += nblock;
    UChar c1 = block[k];
    if (!bigDone[c1]) ptr[copyStart[c1]++] = UInt32(k);
  }
  for (Int32 jj = Int32(ftab[(ss + 1) << 8] & CLEARMASK) - 1; jj > copyEnd[ss]; jj--) {
    Int32 k = Int32(ptr[jj]) - 1;
    if (k < 0) k += nblock;
    UChar c1 = block[k];
    if (!bigDone[c1]) ptr[copyEnd[c1]--] = UInt32(k);
  }

  AssertH((copyStart[ss] - 1 == copyEnd[ss]) || (copyStart[ss] == 0 && copyEnd[ss] == nblock - 1),
          1007);

  for (Int32 jb = 0; jb <= 255; jb++) ftab[(jb << 8) + ss] |= SETMASK;
}

// Records each position's place in its finished big bucket, so later
// comparisons can stop at the first differing quadrant value.
void recordQuadrants(const UInt32 *ptr, UInt16 *quadrant, const UInt32 *ftab, Int32 nblock,
                     Int32 ss) {
  Int32 bbStart = Int32(ftab[ss << 8] & CLEARMASK);
  Int32 bbSize = Int32(ftab[(ss + 1) << 8] & CLEARMASK) - bbStart;
  Int32 shifts = 0;
  while ((bbSize >> shifts) > 65534) shifts++;

  for (Int32 jj = bbSize - 1; jj >= 0; jj--) {
    Int32 a2update = Int32(ptr[bbStart + jj]);
    UInt16 qVal = UInt16(jj >> shifts);
    quadrant[a2update] = qVal;
    if (a2update < 34) quadrant[a2update + nblock] = qVal;
  }
  AssertH(((bbSize - 1) >> shifts) <= 65535, 1002);
}

}  // namespace

void mainSort(UInt32 *ptr, UChar *block, UInt16 *quadrant, UInt32 *ftab, Int32 nblock, Int32 verb,
              Int32 *budget, KpDiag *diag) {
  if (verb >= 4) kpDiag(diag, "        main sort initialise ...\n");
  countPairs(block, quadrant, ftab, nblock);

  if (verb >= 4) kpDiag(diag, "        bucket sorting ...\n");
  placeInBuckets(ptr, block, ftab, nblock);

  Int32 runningOrder[256];
  orderBigBuckets(ftab, runningOrder);

  Bool bigDone[256];
  for (Int32 i = 0; i <= 255; i++) bigDone[i] = False;
  Int32 numQSorted = 0;
  for (Int32 i = 0; i <= 255; i++) {
    Int32 ss = runningOrder[i];
    if (!sortSmallBuckets(ptr, block, quadrant, ftab, nblock, ss, verb, budget, diag, numQSorted))
      return;
    AssertH(!bigDone[ss], 1006);
    copyFromBigBucket(ptr, block, ftab, nblock, ss, bigDone);
    bigDone[ss] = True;
    if (i < 255) recordQuadrants(ptr, quadrant, ftab, nblock, ss);
  }

  if (verb >= 4)
    kpDiag(diag, "        %d pointers, %d sorted, %d scanned\n", nblock, numQSorted,
           nblock - numQSorted);
}

namespace {

// Bits per byte above which the rotation sort is chosen for speed.
constexpr double NEAR_RANDOM_BITS = 7.2;

// The rotation sort: the main sort under the work budget, or the fallback
// sort for small blocks and when the budget runs out.
void rotationSort(EState *s) {
  UInt32 *ptr = s->ptr;
  UChar *block = s->block;
  UInt32 *ftab = s->ftab;
  Int32 nblock = s->nblock;
  Int32 verb = s->verbosity;
  Int32 wfact = s->workFactor;

  if (nblock < 10000) {
    fallbackSort(s->arr1, s->arr2, ftab, nblock, verb, s->diag);
  } else {
    // The quadrant lives behind the block and its overshoot, 2-byte aligned.
    Int32 i = nblock + 34;
    if (i & 1) i++;
    UInt16 *quadrant = reinterpret_cast<UInt16 *>(&block[i]);

    if (wfact < 1) wfact = 1;
    if (wfact > 100) wfact = 100;
    Int32 budgetInit = nblock * ((wfact - 1) / 3);
    Int32 budget = budgetInit;

    mainSort(ptr, block, quadrant, ftab, nblock, verb, &budget, s->diag);
    if (verb >= 3)
      kpDiag(s->diag, "      %d work, %d block, ratio %5.2f\n", budgetInit - budget, nblock,
             double(float(budgetInit - budget) / float(nblock == 0 ? 1 : nblock)));
    if (budget < 0) {
      if (verb >= 2) kpDiag(s->diag, "    too repetitive; using fallback sorting algorithm\n");
      fallbackSort(s->arr1, s->arr2, ftab, nblock, verb, s->diag);
    }
  }
}

}  // namespace

void blockSort(EState *s) {
  // The rotation sort reports its steps from verbosity 3 and a run out budget
  // from verbosity 2; there it runs so that those lines stay as they are. A
  // periodic block has equal rotations, whose order only that sort defines.
  // On near-random bytes its radix pass leaves little to sort, and it is the
  // faster of the two.
  if (s->verbosity >= 2 || byteEntropy(s->block, s->nblock) > NEAR_RANDOM_BITS || !lyndonSort(s))
    rotationSort(s);

  s->origPtr = -1;
  for (Int32 i = 0; i < s->nblock; i++)
    if (s->ptr[i] == 0) {
      s->origPtr = i;
      break;
    }

  AssertH(s->origPtr != -1, 1003);
}

extern "C" KP_API void KP2_blockSort(EState *s) {
  reportingInternalErrors([&] { blockSort(s); });
}
