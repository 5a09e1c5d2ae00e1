// Huffman code construction shared by both directions: length-limited code
// lengths from frequencies, canonical codes, and the canonical decode tables.
#include "format/huffman.h"

#include "common/internal_error.h"
#include "common/types.h"
#include "format/constants.h"
#include "kplib.h"

namespace {

// A weight packs frequency * 256 with the subtree depth in the low 8 bits, so a
// plain integer comparison prefers the shallower subtree on equal frequency.
inline Int32 weightOf(Int32 w) {
  return w & 0xffffff00;
}
inline Int32 depthOf(Int32 w) {
  return w & 0x000000ff;
}
inline Int32 maxOf(Int32 a, Int32 b) {
  return a > b ? a : b;
}
// The merged node sits one level above the deeper child: 0x302 and 0x500 give 0x803, frequency 8
// and depth 3.
inline Int32 addWeights(Int32 a, Int32 b) {
  return (weightOf(a) + weightOf(b)) | (1 + maxOf(depthOf(a), depthOf(b)));
}

// A Huffman tree under construction. Nodes 1 to alphaSize are the symbols, and merged nodes take
// the numbers after them; the heap holds the roots not yet joined, lightest at heap[1].
struct CodeTree {
  Int32 nNodes;
  Int32 nHeap;
  Int32 heap[KP_MAX_ALPHA_SIZE + 2];
  Int32 weight[KP_MAX_ALPHA_SIZE * 2];
  Int32 parent[KP_MAX_ALPHA_SIZE * 2];

  void siftUp(Int32 z) {
    Int32 tmp = heap[z];
    // No bounds check is needed: slot 0 holds node 0 of weight 0, and no weight here is lower.
    while (weight[tmp] < weight[heap[z >> 1]]) {
      heap[z] = heap[z >> 1];
      z >>= 1;
    }
    heap[z] = tmp;
  }

  void siftDown(Int32 z) {
    Int32 tmp = heap[z];
    while (true) {
      Int32 yy = z << 1;
      if (yy > nHeap) break;
      if (yy < nHeap && weight[heap[yy + 1]] < weight[heap[yy]]) yy++;
      // On a tie the child still moves up; this order decides which equal nodes merge first, and
      // so the lengths produced.
      if (weight[tmp] < weight[heap[yy]]) break;
      heap[z] = heap[yy];
      z = yy;
    }
    heap[z] = tmp;
  }

  Int32 removeTop() {
    Int32 n = heap[1];
    heap[1] = heap[nHeap];
    nHeap--;
    siftDown(1);
    return n;
  }

  void build(Int32 alphaSize) {
    nNodes = alphaSize;
    nHeap = 0;
    heap[0] = 0;
    weight[0] = 0;
    parent[0] = -2;
    for (Int32 i = 1; i <= alphaSize; i++) {
      parent[i] = -1;
      nHeap++;
      heap[nHeap] = i;
      siftUp(nHeap);
    }
    AssertH(nHeap < (KP_MAX_ALPHA_SIZE + 2), 2001);
    while (nHeap > 1) {
      Int32 n1 = removeTop();
      Int32 n2 = removeTop();
      nNodes++;
      parent[n1] = parent[n2] = nNodes;
      weight[nNodes] = addWeights(weight[n1], weight[n2]);
      parent[nNodes] = -1;
      nHeap++;
      heap[nHeap] = nNodes;
      siftUp(nHeap);
    }
    AssertH(nNodes < (KP_MAX_ALPHA_SIZE * 2), 2002);
  }
};

}  // namespace

void hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen) {
  CodeTree t;
  // An unused symbol counts as 1, so it gets a code too. The shift leaves depth 0 in the low byte.
  for (Int32 i = 0; i < alphaSize; i++) t.weight[i + 1] = (freq[i] == 0 ? 1 : freq[i]) << 8;

  while (true) {
    // Rebuilding leaves the symbols' own weights alone, so the scaling below carries over to the
    // next round.
    t.build(alphaSize);

    bool tooLong = false;
    for (Int32 i = 1; i <= alphaSize; i++) {
      Int32 j = 0;
      Int32 k = i;
      // A symbol's code length is its number of steps to the root, whose parent is -1.
      while (t.parent[k] >= 0) {
        k = t.parent[k];
        j++;
      }
      len[i - 1] = UChar(j);
      if (j > maxLen) tooLong = true;
    }
    if (!tooLong) break;

    // Halve every frequency (never below 1) and build again.
    for (Int32 i = 1; i <= alphaSize; i++) {
      Int32 j = t.weight[i] >> 8;
      j = 1 + (j / 2);
      t.weight[i] = j << 8;
    }
  }
}

// Hands out canonical codes, shortest first and in symbol order within a length: lengths 2, 1, 2
// give codes 10, 0, 11.
extern "C" KP_API void KP2_hbAssignCodes(Int32 *code, UChar *length, Int32 minLen, Int32 maxLen,
                                         Int32 alphaSize) {
  Int32 vec = 0;
  for (Int32 n = minLen; n <= maxLen; n++) {
    for (Int32 i = 0; i < alphaSize; i++)
      if (length[i] == n) code[i] = vec++;
    vec <<= 1;
  }
}

// For lengths 2, 1, 2, perm becomes 1, 0, 2, limit[2] is 3 and base[2] is 1. Code 10 is within
// limit[2], and 2 - 1 indexes perm[1], symbol 0.
extern "C" KP_API void KP2_hbCreateDecodeTables(Int32 *limit, Int32 *base, Int32 *perm,
                                                UChar *length, Int32 minLen, Int32 maxLen,
                                                Int32 alphaSize) {
  Int32 pp = 0;
  for (Int32 i = minLen; i <= maxLen; i++)
    for (Int32 j = 0; j < alphaSize; j++)
      if (length[j] == i) perm[pp++] = j;

  for (Int32 i = 0; i < KP_MAX_CODE_LEN; i++) base[i] = 0;
  // Counting one slot up makes the running sum at base[i] the number of codes shorter than i.
  for (Int32 i = 0; i < alphaSize; i++) base[length[i] + 1]++;
  for (Int32 i = 1; i < KP_MAX_CODE_LEN; i++) base[i] += base[i - 1];

  for (Int32 i = 0; i < KP_MAX_CODE_LEN; i++) limit[i] = 0;
  Int32 vec = 0;
  for (Int32 i = minLen; i <= maxLen; i++) {
    vec += (base[i + 1] - base[i]);
    limit[i] = vec - 1;
    vec <<= 1;
  }
  // This must follow the limit loop, which still needs base as plain counts. Afterwards a code
  // minus base gives its place in perm; base[minLen] stays 0, as no code is shorter.
  for (Int32 i = minLen + 1; i <= maxLen; i++) base[i] = ((limit[i - 1] + 1) << 1) - base[i];
}

extern "C" KP_API void KP2_hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize,
                                             Int32 maxLen) {
  reportingInternalErrors([&] { hbMakeCodeLengths(len, freq, alphaSize, maxLen); });
}
