// The decoder's table steps: the map of the byte values in use, the
// selectors, and the code lengths of every table, from which the decode
// tables and their shortcut tables are built.
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/decode_steps.h"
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

// The decode tables and the shortcut table of every code table.
void buildCodeTables(DState *s, Int32 nGroups, Int32 alphaSize) {
  for (Int32 t = 0; t < nGroups; t++) {
    const auto [minLen, maxLen] = codeLengthRange(s->len[t], alphaSize);
    KP2_hbCreateDecodeTables(&(s->limit[t][0]), &(s->base[t][0]), &(s->perm[t][0]), &(s->len[t][0]),
                             minLen, maxLen, alphaSize);
    s->minLens[t] = minLen;
    buildLut(s, t);
  }
}

}  // namespace

// The ranges of sixteen byte values in use, then the values in use within
// each; they give the alphabet's size.
Int32 readMappingTable(DState *s, StepVars &v, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      for (v.i = 0; v.i < 16; v.i++) {
        GET_BIT(ST_MAP_COARSE, uc);
        s->inUse16[v.i] = (uc == 1) ? True : False;
      }

      for (v.i = 0; v.i < 256; v.i++) s->inUse[v.i] = False;

      for (v.i = 0; v.i < 16; v.i++)
        if (s->inUse16[v.i])
          for (v.j = 0; v.j < 16; v.j++) {
            GET_BIT(ST_MAP_FINE, uc);
            if (uc == 1) s->inUse[v.i * 16 + v.j] = True;
          }
      makeMaps_d(s);
      if (s->nInUse == 0) return KP_DATA_ERROR;
      v.alphaSize = s->nInUse + 2;
      return kNextStep;
  }
  notAResumePoint();
}

// The number of tables and of selectors, then each selector in unary.
Int32 readSelectors(DState *s, StepVars &v, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      GET_BITS(ST_TABLE_COUNT, v.nGroups, 3);
      if (v.nGroups < 2 || v.nGroups > KP_MAX_GROUPS) return KP_DATA_ERROR;
      GET_BITS(ST_SELECTOR_COUNT, v.nSelectors, 15);
      if (v.nSelectors < 1 || v.nSelectors > KP_MAX_SELECTORS) return KP_DATA_ERROR;
      for (v.i = 0; v.i < v.nSelectors; v.i++) {
        v.j = 0;
        while (true) {
          GET_BIT(ST_SELECTOR, uc);
          if (uc == 0) break;
          v.j++;
          if (v.j >= v.nGroups) return KP_DATA_ERROR;
        }
        s->selectorMtf[v.i] = UChar(v.j);
      }

      undoSelectorMtf(s, v.nGroups, v.nSelectors);
      return kNextStep;
  }
  notAResumePoint();
}

// The code lengths of every table, each a start and steps up or down from
// it; then the decode tables.
Int32 readCodeLengths(DState *s, StepVars &v, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      for (v.t = 0; v.t < v.nGroups; v.t++) {
        GET_BITS(ST_LEN_START, v.curr, 5);
        for (v.i = 0; v.i < v.alphaSize; v.i++) {
          while (true) {
            if (v.curr < 1 || v.curr > 20) return KP_DATA_ERROR;
            GET_BIT(ST_LEN_MORE, uc);
            if (uc == 0) break;
            GET_BIT(ST_LEN_STEP, uc);
            if (uc == 0)
              v.curr++;
            else
              v.curr--;
          }
          s->len[v.t][v.i] = UChar(v.curr);
        }
      }

      buildCodeTables(s, v.nGroups, v.alphaSize);
      return kNextStep;
  }
  notAResumePoint();
}
