// Huffman code construction shared by both directions.
#ifndef KP2_FORMAT_HUFFMAN_H
#define KP2_FORMAT_HUFFMAN_H

#include "common/types.h"
#include "kplib.h"

// Declares the steps that turn symbol frequencies into Huffman code lengths, codes and decode
// tables, and finds the shortest and longest length, which the last two steps take as arguments.
void hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);

// The shortest and the longest of a table's code lengths.
struct CodeLengthRange {
  Int32 minLen;
  Int32 maxLen;
};

inline CodeLengthRange codeLengthRange(const UChar *len, Int32 alphaSize) {
  // Start values that a first length of 1 to 31 replaces on both sides: 5, 3, 7 give {3, 7}. With
  // alphaSize 0 they stay, leaving minLen above maxLen.
  CodeLengthRange r{32, 0};
  for (Int32 i = 0; i < alphaSize; i++) {
    if (len[i] > r.maxLen) r.maxLen = len[i];
    if (len[i] < r.minLen) r.minLen = len[i];
  }
  return r;
}

extern "C" {
KP_API void KP2_hbAssignCodes(Int32 *code, UChar *length, Int32 minLen, Int32 maxLen,
                              Int32 alphaSize);
KP_API void KP2_hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);
KP_API void KP2_hbCreateDecodeTables(Int32 *limit, Int32 *base, Int32 *perm, UChar *length,
                                     Int32 minLen, Int32 maxLen, Int32 alphaSize);
}

#endif  // KP2_FORMAT_HUFFMAN_H
