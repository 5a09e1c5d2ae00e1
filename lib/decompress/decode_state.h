// The decoder's state: where the resumable decoder stands, the block's
// tables and links, and the walk over them that the output stage makes.
#ifndef KP2_DECOMPRESS_DECODE_STATE_H
#define KP2_DECOMPRESS_DECODE_STATE_H

#include "common/diag.h"
#include "common/types.h"
#include "format/constants.h"
#include "kplib.h"

struct ParDecompress;

enum : Int32 {
  ST_STREAM_ENDED = 1,
  ST_EMIT_BLOCK = 2,
  ST_SIG_1 = 10,
  ST_SIG_2,
  ST_SIG_3,
  ST_LEVEL,
  ST_BLOCK_SIG_1,
  ST_BLOCK_SIG_2,
  ST_BLOCK_SIG_3,
  ST_BLOCK_SIG_4,
  ST_BLOCK_SIG_5,
  ST_BLOCK_SIG_6,
  ST_BLOCK_CRC_1,
  ST_BLOCK_CRC_2,
  ST_BLOCK_CRC_3,
  ST_BLOCK_CRC_4,
  ST_RAND_FLAG,
  ST_ORIGIN_1,
  ST_ORIGIN_2,
  ST_ORIGIN_3,
  ST_MAP_COARSE,
  ST_MAP_FINE,
  ST_TABLE_COUNT,
  ST_SELECTOR_COUNT,
  ST_SELECTOR,
  ST_LEN_START,
  ST_LEN_MORE,
  ST_LEN_STEP,
  ST_SYM_FIRST,
  ST_SYM_FIRST_BIT,
  ST_SYM_RUN,
  ST_SYM_RUN_BIT,
  ST_SYM_NEXT,
  ST_SYM_NEXT_BIT,
  ST_END_SIG_2,
  ST_END_SIG_3,
  ST_END_SIG_4,
  ST_END_SIG_5,
  ST_END_SIG_6,
  ST_STREAM_CRC_1,
  ST_STREAM_CRC_2,
  ST_STREAM_CRC_3,
  ST_STREAM_CRC_4  // 50
};

// The decoder's working variables, kept in the state between calls so that a
// call that runs out of input resumes exactly where it stopped: one list for
// the fields, their reset at a new stream, and the copies in and out.
// clang-format off
#define KP_DECODER_RESUME_FIELDS(X) \
  X(Int32, i) \
  X(Int32, j) \
  X(Int32, t) \
  X(Int32, alphaSize) \
  X(Int32, nGroups) \
  X(Int32, nSelectors) \
  X(Int32, EOB) \
  X(Int32, groupNo) \
  X(Int32, groupPos) \
  X(Int32, nextSym) \
  X(Int32, nblockMAX) \
  X(Int32, nblock) \
  X(Int32, es) \
  X(Int32, N) \
  X(Int32, curr) \
  X(Int32, zt) \
  X(Int32, zn) \
  X(Int32, zvec) \
  X(Int32, zj) \
  X(Int32, gSel) \
  X(Int32, gMinlen) \
  X(Int32 *, gLimit) \
  X(Int32 *, gBase) \
  X(Int32 *, gPerm)
// clang-format on

struct DState {
  kp_stream *strm;
  ParDecompress *par;  // non-null: the parallel engine runs this stream
  KpDiag *diag;        // null: diagnostics go to standard error
  Int32 state;

  UChar state_out_ch;
  Int32 state_out_len;
  Bool blockRandomised;
  Int32 rNToGo;
  Int32 rTPos;

  UInt32 bsBuff;
  Int32 bsLive;

  Int32 blockSize100k;
  Bool smallDecompress;
  Int32 currBlockNo;
  Int32 verbosity;

  Int32 origPtr;
  UInt32 tPos;
  Int32 k0;
  Int32 unzftab[256];
  Int32 nblock_used;
  Int32 cftab[257];
  Int32 cftabCopy[257];

  UInt32 *tt;
  UInt16 *ll16;
  UChar *ll4;

  UInt32 storedBlockCRC;
  UInt32 storedCombinedCRC;
  UInt32 calculatedBlockCRC;
  UInt32 calculatedCombinedCRC;

  Int32 nInUse;
  Bool inUse[256];
  Bool inUse16[16];
  UChar seqToUnseq[256];

  // The move-to-front list: 256 bytes from mtfa[mtfbase[0]].
  UChar mtfa[4096];
  Int32 mtfbase[16];
  UChar selector[KP_MAX_SELECTORS];
  UChar selectorMtf[KP_MAX_SELECTORS];
  UChar len[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];

  Int32 limit[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  Int32 base[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  Int32 perm[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  Int32 minLens[KP_MAX_GROUPS];

  // The decoder's working variables between calls (save_i, save_nblock, ...).
#define KP_DECLARE_RESUME_FIELD(type, name) type save_##name;
  KP_DECODER_RESUME_FIELDS(KP_DECLARE_RESUME_FIELD)
#undef KP_DECLARE_RESUME_FIELD

  // Decoding shortcut per table: the symbol and length of every code of up to
  // KP_LUT_BITS bits, indexed by the next KP_LUT_BITS input bits (0: no code).
  UInt16 lut[KP_MAX_GROUPS][1 << 10];
};

// Small-mode links: low 16 bits in ll16, high 4 bits in a nibble of ll4.
inline UInt32 getLink(const DState *s, UInt32 i) {
  return UInt32(s->ll16[i]) | (UInt32((s->ll4[i >> 1] >> ((i << 2) & 0x4)) & 0xF) << 16);
}

inline void setLink(DState *s, UInt32 i, UInt32 v) {
  s->ll16[i] = UInt16(v & 0xFFFF);
  UInt32 shift = (i << 2) & 0x4;
  s->ll4[i >> 1] = UChar((s->ll4[i >> 1] & ~(0xF << shift)) | (((v >> 16) & 0xF) << shift));
}

// The symbol whose range of the sorted column holds position i: the largest c
// with cftab[c] <= i, as KP2_indexIntoF finds it, but without branches, so the
// lookup stays off the critical path of the walk.
inline Int32 symbolAt(const Int32 *cftab, UInt32 i) {
  const Int32 pos = Int32(i);
  Int32 c = 0;
  c += cftab[c + 128] <= pos ? 128 : 0;
  c += cftab[c + 64] <= pos ? 64 : 0;
  c += cftab[c + 32] <= pos ? 32 : 0;
  c += cftab[c + 16] <= pos ? 16 : 0;
  c += cftab[c + 8] <= pos ? 8 : 0;
  c += cftab[c + 4] <= pos ? 4 : 0;
  c += cftab[c + 2] <= pos ? 2 : 0;
  c += cftab[c + 1] <= pos ? 1 : 0;
  return c;
}

// Small mode keeps the symbol at every 128th position of the sorted column in
// the code tables, which are idle while a block is written out: one load then
// finds the symbol at most positions, and the search runs only near a range's
// start.
constexpr int kSymbolStepShift = 7;
static_assert((UInt32(blockCapacity(9)) >> kSymbolStepShift) + 1 <= sizeof(DState::lut));

inline const UChar *symbolSteps(const DState *s) {
  return reinterpret_cast<const UChar *>(s->lut);
}

// symbolAt(cftab, i), from the table.
inline Int32 symbolFromSteps(const UChar *steps, const Int32 *cftab, UInt32 i) {
  Int32 c = steps[i >> kSymbolStepShift];
  if (UInt32(cftab[c + 1]) <= i) [[unlikely]]
    c = symbolAt(cftab, i);
  return c;
}

// One step of the inverse-transform walk from a position known to be in range:
// returns the byte there and moves the position to the next link.
inline Int32 walkFast(const UInt32 *tt, UInt32 &pos) {
  UInt32 e = tt[pos];
  pos = e >> 8;
  return Int32(e & 0xff);
}

inline Int32 walkSmall(const DState *s, UInt32 &pos) {
  Int32 k = symbolAt(s->cftab, pos);
  pos = getLink(s, pos);
  return k;
}

// One checked step of the walk. Returns false when the position is out of
// range (corrupt block); the byte fetched is stored in *out.
inline bool fetchFast(DState *s, Int32 *out) {
  if (s->tPos >= UInt32(blockCapacity(s->blockSize100k))) return false;
  *out = walkFast(s->tt, s->tPos);
  return true;
}

inline bool fetchSmall(DState *s, Int32 *out) {
  if (s->tPos >= UInt32(blockCapacity(s->blockSize100k))) return false;
  *out = walkSmall(s, s->tPos);
  return true;
}

// Randomisation step applied after a fetch in a randomised block.
inline Int32 randomiseStep(DState *s) {
  if (s->rNToGo == 0) {
    s->rNToGo = KP2_rNums[s->rTPos];
    s->rTPos++;
    if (s->rTPos == 512) s->rTPos = 0;
  }
  s->rNToGo--;
  return s->rNToGo == 1 ? 1 : 0;
}

#endif  // KP2_DECOMPRESS_DECODE_STATE_H
