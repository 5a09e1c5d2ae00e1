// Induced sorting. A suffix is S if it is smaller than the one after it, L if
// greater; an S suffix right after an L one is LMS. Once the LMS suffixes are
// in order, one scan up the array places every L suffix and one scan down
// places every S suffix. The LMS suffixes are put in order by the same scans
// applied to their substrings, then by sorting the string of the substrings'
// names where those are not yet unique. The text ends in a virtual sentinel
// smaller than every symbol; 0 marks an empty slot, as position 0 never has a
// suffix to induce from it.
#include "compress/sort/suffix_sort.h"

#include <algorithm>
#include <cstring>

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// Set, in the first downward scan, on a placed suffix that is LMS.
constexpr u32 LMS_MARK = 1u << 31;

// How far ahead the scans fetch the text at the positions they will read.
constexpr i32 PREFETCH = 32;

// Symbol counts and bucket bounds of one level. The counts are kept apart
// where there is room; otherwise they share the bounds' array and are counted
// again for every use.
template <typename Sym>
struct Buckets {
  const Sym *t;
  i32 n;
  i32 k;
  u32 *count;
  u32 *bound;
  std::int64_t words;  // of the scratch they take, just before the spare part

  void recount() {
    std::fill(count, count + k, 0u);
    for (i32 i = 0; i < n; i++) count[t[i]]++;
  }
  void starts() {
    if (count == bound) recount();
    u32 sum = 0;
    for (i32 c = 0; c < k; c++) {
      u32 f = count[c];
      bound[c] = sum;
      sum += f;
    }
  }
  void ends() {
    if (count == bound) recount();
    u32 sum = 0;
    for (i32 c = 0; c < k; c++) {
      sum += count[c];
      bound[c] = sum;
    }
  }
};

// Calls f(j) for every LMS position j, from the right.
template <typename Sym, typename F>
void forEachLmsFromRight(const Sym *t, i32 n, F f) {
  bool nextS = false;  // the last suffix is L: the sentinel follows it
  Sym next = t[n - 1];
  for (i32 i = n - 2; i >= 0; i--) {
    Sym c = t[i];
    bool s = c < next || (c == next && nextS);
    if (nextS && !s) f(i + 1);
    nextS = s;
    next = c;
  }
}

// Upward scan: the suffix before each placed one goes to the front of its
// bucket if it is L. Only L and LMS suffixes are placed when this runs, and
// before either of those, t[j-1] >= t[j] means exactly that j-1 is L.
template <typename Sym>
void induceL(const Sym *t, u32 *sa, i32 n, u32 *start) {
  sa[start[t[n - 1]]++] = u32(n - 1);
  for (i32 i = 0; i < n; i++) {
    if (i + PREFETCH < n) __builtin_prefetch(t + sa[i + PREFETCH]);
    u32 j = sa[i];
    if (j == 0) continue;
    Sym c = t[j - 1];
    if (c >= t[j]) sa[start[c]++] = j - 1;
  }
}

// Downward scan: the suffix before each placed one goes to the back of its
// bucket if it is S. With t[j-1] == t[j], j-1 is S when j is, and j is S
// exactly when it sits in the part of its bucket the scan has filled.
template <bool Mark, typename Sym>
void induceS(const Sym *t, u32 *sa, i32 n, u32 *end) {
  for (i32 i = n - 1; i >= 0; i--) {
    if (i >= PREFETCH) __builtin_prefetch(t + (sa[i - PREFETCH] & ~LMS_MARK));
    u32 j = sa[i];
    if (Mark && (j & LMS_MARK)) continue;  // the suffix before an LMS one is L
    if (j == 0) continue;
    Sym c = t[j - 1];
    Sym d = t[j];
    if (c < d || (c == d && u32(i) >= end[c])) {
      u32 v = j - 1;
      if (Mark && v > 0 && t[v - 1] > c) v |= LMS_MARK;
      sa[--end[c]] = v;
    }
  }
}

// Writes the LMS positions, from the right, to out[0..) and returns their
// number; out has room for one entry more than that. No branch depends on
// the text.
template <typename Sym>
i32 listLmsFromRight(const Sym *t, i32 n, u32 *out) {
  i32 m = 0;
  u32 nextS = 0;
  Sym next = t[n - 1];
  for (i32 i = n - 2; i >= 0; i--) {
    Sym c = t[i];
    u32 s = u32(c < next) | (u32(c == next) & nextS);
    out[m] = u32(i + 1);
    m += i32(nextS & (s ^ 1));
    nextS = s;
    next = c;
  }
  return m;
}

template <typename Sym>
bool sameSyms(const Sym *a, const Sym *b, u32 len) {
  if constexpr (sizeof(Sym) == 1) {
    for (; len >= 8; len -= 8, a += 8, b += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
  }
  for (u32 k = 0; k < len; k++)
    if (a[k] != b[k]) return false;
  return true;
}

// sa[0..n1) holds the LMS positions ordered by their substrings (an LMS
// position up to and including the next one). Names the substrings by rank and
// leaves the names, in text order, in sa[n-n1..n); returns how many differ.
// lms lists the LMS positions from the right, or is null.
template <typename Sym>
i32 nameLmsSubstrings(const Sym *t, u32 *sa, i32 n, i32 n1, const u32 *lms) {
  // LMS positions are at least two apart, so j/2 gives each its own slot.
  u32 *slot = sa + n1;
  std::fill(sa + n1, sa + n, 0u);
  i32 next = n;  // the substring of the last LMS position runs into the sentinel
  auto setLength = [&](i32 j) {
    slot[j >> 1] = u32(next - j + 1);
    next = j;
  };
  if (lms) {
    for (i32 k = 0; k < n1; k++) setLength(i32(lms[k]));
  } else {
    forEachLmsFromRight(t, n, setLength);
  }

  u32 name = 0;
  i32 prev = 0;
  u32 prevLen = 0;
  for (i32 i = 0; i < n1; i++) {
    if (i + PREFETCH < n1) {
      u32 q = sa[i + PREFETCH];
      __builtin_prefetch(slot + (q >> 1));
      __builtin_prefetch(t + q);
    }
    i32 j = i32(sa[i]);
    u32 len = slot[j >> 1];
    bool same = len == prevLen && i32(u32(j) + len) <= n && i32(u32(prev) + len) <= n &&
                sameSyms(t + j, t + prev, len);
    name += !same;
    slot[j >> 1] = name;
    prev = j;
    prevLen = len;
  }

  // Gather the names to the end; an empty slot writes below the gathered ones
  // and is overwritten later.
  i32 w = n;
  for (i32 i = n - 1; i >= n1; i--) {
    u32 v = sa[i];
    sa[w - 1] = v - 1;
    w -= v != 0;
  }
  return i32(name);
}

// Most groups of a string of mostly distinct names hold one suffix; larger
// ones, or long comparisons, are left to the recursion.
constexpr i32 DIRECT_GROUP_MAX = 32;
constexpr std::int64_t DIRECT_STEPS_PER_SYMBOL = 16;

// Sorts the suffixes of s[0..n) (symbols below k) into sa by their first
// symbol, then each small group sharing one by comparing further. count holds
// k words. False if a group is too large or the comparisons take too long;
// sa is then to be rebuilt.
bool sortMostlyDistinct(const u32 *s, u32 *sa, i32 n, i32 k, u32 *count) {
  std::fill(count, count + k, 0u);
  for (i32 i = 0; i < n; i++) count[s[i]]++;
  u32 sum = 0;
  for (i32 c = 0; c < k; c++) {
    u32 f = count[c];
    count[c] = sum;
    sum += f;
  }
  for (i32 i = 0; i < n; i++) sa[count[s[i]]++] = u32(i);

  std::int64_t steps = DIRECT_STEPS_PER_SYMBOL * n + 256;
  // The suffix at p before the one at q, both past their shared first symbol;
  // a suffix that runs out first is the smaller.
  auto less = [&](u32 p, u32 q) {
    for (u32 d = 1;; d++) {
      if (p + d == u32(n)) return true;
      if (q + d == u32(n)) return false;
      steps--;
      if (s[p + d] != s[q + d]) return s[p + d] < s[q + d];
    }
  };
  u32 lo = 0;
  for (i32 c = 0; c < k; c++) {
    u32 hi = count[c];  // now the end of the bucket
    if (hi - lo > u32(DIRECT_GROUP_MAX)) return false;
    for (u32 i = lo + 1; i < hi; i++) {
      u32 v = sa[i];
      u32 j = i;
      for (; j > lo && less(v, sa[j - 1]); j--) sa[j] = sa[j - 1];
      sa[j] = v;
      if (steps < 0) return false;
    }
    lo = hi;
  }
  return true;
}

// spare: words of scratch no caller needs until this level returns.
template <typename Sym>
void sortLevel(const Sym *t, u32 *sa, i32 n, Buckets<Sym> b, u32 *spare, std::int64_t spareWords) {
  // Sort the LMS substrings: LMS positions at the backs of their buckets in
  // any order, then both scans.
  std::fill(sa, sa + n, 0u);
  b.ends();
  i32 n1 = 0;
  const u32 *lms = nullptr;
  if (spareWords >= n / 2 + 1) {
    n1 = listLmsFromRight(t, n, spare);
    lms = spare;
    for (i32 k = 0; k < n1; k++) {
      u32 j = lms[k];
      sa[--b.bound[t[j]]] = j;
    }
  } else {
    forEachLmsFromRight(t, n, [&](i32 j) {
      sa[--b.bound[t[j]]] = u32(j);
      n1++;
    });
  }
  b.starts();
  induceL(t, sa, n, b.bound);
  b.ends();
  induceS<true>(t, sa, n, b.bound);

  i32 m = 0;
  for (i32 i = 0; i < n; i++) {
    u32 v = sa[i];
    sa[m] = v & ~LMS_MARK;
    m += i32(v >> 31);
  }

  // Order the LMS suffixes by their string of names. The recursion's buckets
  // take the front of the scratch.
  i32 k1 = nameLmsSubstrings(t, sa, n, n1, lms);
  u32 *s1 = sa + n - n1;
  u32 *work = spare - b.words;  // this level's buckets and the spare part
  std::int64_t workWords = spareWords + b.words;
  if (k1 == n1) {
    for (i32 i = 0; i < n1; i++) sa[s1[i]] = u32(i);
  } else if (2 * k1 >= n1 && sortMostlyDistinct(s1, sa, n1, k1, work)) {
    if (b.words > 0 && b.count != b.bound) b.recount();  // the counts were overwritten
  } else {
    // The counts get their own array if that leaves room for the LMS list.
    bool apart = workWords >= 2 * std::int64_t(k1) + n1 / 2 + 1;
    std::int64_t used = apart ? 2 * std::int64_t(k1) : k1;
    Buckets<u32> b1{s1, n1, k1, work, apart ? work + k1 : work, used};
    if (apart) b1.recount();
    sortLevel<u32>(s1, sa, n1, b1, work + used, workWords - used);
    if (b.words > 0 && b.count != b.bound) b.recount();  // the recursion reused them
  }

  // The LMS positions from the right, where the names were: n1 < n/2 leaves
  // one more word free below them.
  u32 *fromRight = sa + n - n1 - 1;
  if (n1 > 0) listLmsFromRight(t, n, fromRight);
  for (i32 i = 0; i < n1; i++) {
    if (i + PREFETCH < n1) __builtin_prefetch(fromRight + (n1 - 1 - i32(sa[i + PREFETCH])));
    sa[i] = fromRight[n1 - 1 - sa[i]];
  }

  // Place them, in order, at the backs of their buckets and induce the rest.
  std::fill(sa + n1, sa + n, 0u);
  b.ends();
  for (i32 i = n1 - 1; i >= 0; i--) {
    if (i >= PREFETCH) __builtin_prefetch(t + sa[i - PREFETCH]);
    u32 j = sa[i];
    sa[i] = 0;
    sa[--b.bound[t[j]]] = j;
  }
  b.starts();
  induceL(t, sa, n, b.bound);
  b.ends();
  induceS<false>(t, sa, n, b.bound);
}

}  // namespace

void suffixSort(const unsigned char *text, u32 *sa, i32 n, u32 *work) {
  if (n <= 0) return;
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  u32 count[256];
  u32 bound[256];
  Buckets<unsigned char> b{text, n, 256, count, bound, 0};
  b.recount();
  sortLevel(text, sa, n, b, work, suffixSortWorkWords(n));
}
