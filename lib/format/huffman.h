// Huffman code construction shared by both directions.
#ifndef KP2_FORMAT_HUFFMAN_H
#define KP2_FORMAT_HUFFMAN_H

#include "common/types.h"
#include "kplib.h"

void hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);

extern "C" {
KP_API void KP2_hbAssignCodes(Int32 *code, UChar *length, Int32 minLen, Int32 maxLen,
                              Int32 alphaSize);
KP_API void KP2_hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);
KP_API void KP2_hbCreateDecodeTables(Int32 *limit, Int32 *base, Int32 *perm, UChar *length,
                                     Int32 minLen, Int32 maxLen, Int32 alphaSize);
}

#endif  // KP2_FORMAT_HUFFMAN_H
