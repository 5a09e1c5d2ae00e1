// Private declarations shared by the library's units: fixed-width types,
// the compression and decompression states and the internal entry points.
#ifndef KPLIB_PRIVATE_H
#define KPLIB_PRIVATE_H

#include <cstdint>

#include "common/diag.h"
#include "decompress/output_lanes.h"
#include "kplib.h"

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Int16 = std::int16_t;
using UInt16 = std::uint16_t;
using UChar = unsigned char;
using Char = char;
using Bool = unsigned char;

constexpr Bool True = 1;
constexpr Bool False = 0;

// ---------------------------------------------------------------- frame

// Adds n moved bytes to a 64-bit total held as two 32-bit halves.
inline void addTotal(unsigned int &lo, unsigned int &hi, UInt32 n) {
  UInt32 before = lo;
  lo += n;
  if (lo < before) hi++;
}

inline UInt32 crcUpdate(UInt32 crc, UChar b);

extern "C" {
KP_API void KP2_kp__AssertH__fail(int errcode);
}

// An internal check that failed. The engines throw it so that a worker
// thread can hand it to the caller's thread; every entry point that runs an
// engine catches it and reports it there, ending the process as before.
struct KpInternalError {
  int errcode;
};

[[noreturn]] inline void kpInternalError(int errcode) {
  throw KpInternalError{errcode};
}

#define AssertH(cond, errcode)             \
  do {                                     \
    if (!(cond)) kpInternalError(errcode); \
  } while (0)

// Runs an engine call, reporting an internal error the way the library
// always has: a message on standard error and exit status 3.
template <typename F>
inline auto reportingInternalErrors(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const KpInternalError &e) {
    KP2_kp__AssertH__fail(e.errcode);
    throw;  // not reached: the report ends the process
  }
}

int kp_config_ok();
void *default_kpalloc(void *opaque, Int32 items, Int32 size);
void default_kpfree(void *opaque, void *addr);
// Installs the default hooks into null hook fields of the record.
void installDefaultHooks(kp_stream *strm);

inline UInt32 crcUpdate(UInt32 crc, UChar b) {
  return (crc << 8) ^ KP2_crc32Table[(crc >> 24) ^ b];
}

// ---------------------------------------------------------------- format

constexpr int KP_MAX_GROUPS = 6;
constexpr int KP_N_GROUPS_MIN = 2;
constexpr int KP_MAX_ALPHA_SIZE = 258;
constexpr int KP_MAX_CODE_LEN = 23;
constexpr int KP_G_SIZE = 50;
constexpr int KP_N_ITERS = 4;
constexpr int KP_MAX_SELECTORS = 18002;
constexpr int KP_LUT_BITS = 10;
constexpr int KP_RUNA = 0;  // ZRUN1
constexpr int KP_RUNB = 1;  // ZRUN2

// The 48-bit markers before every block and before the stream trailer.
constexpr UInt64 KP_BLOCK_MAGIC = 0x314159265359ull;
constexpr UInt64 KP_EOS_MAGIC = 0x177245385090ull;
constexpr int KP_MAGIC_BITS = 48;

// Byte i (0 first) of a 48-bit marker.
constexpr UChar magicByte(UInt64 magic, int i) {
  return UChar((magic >> (8 * (5 - i))) & 0xff);
}

// Block capacity per header digit, the compressor's fill limit (the room a
// run of up to 5 bytes and the sort's overshoot need), and the default budget.
constexpr Int32 blockCapacity(Int32 blockSize100k) {
  return 100000 * blockSize100k;
}
constexpr Int32 blockFillLimit(Int32 blockSize100k) {
  return blockCapacity(blockSize100k) - 19;
}
constexpr int KP_DEFAULT_WORK_FACTOR = 30;

// The most bytes one coded block of nblock bytes can take: at most nblock + 1
// symbols of at most 17 bits, the most selectors, six tables of code-length
// steps, the maps and the fixed fields, and the writer's last word.
constexpr UInt32 codedBlockBytesMax(Int32 nblock) {
  return UInt32((17 * (UInt64(nblock) + 1) + 6 * KP_MAX_SELECTORS +
                 KP_MAX_GROUPS * (5 + 33 * KP_MAX_ALPHA_SIZE) + 512) /
                    8 +
                8);
}

constexpr UChar KP_HDR_K = 0x4B;
constexpr UChar KP_HDR_P = 0x50;
constexpr UChar KP_HDR_h = 0x68;
constexpr UChar KP_HDR_0 = 0x30;

// ---------------------------------------------------------------- compression

constexpr Int32 KP_MODE_IDLE = 1;
constexpr Int32 KP_MODE_RUNNING = 2;
constexpr Int32 KP_MODE_FLUSHING = 3;
constexpr Int32 KP_MODE_FINISHING = 4;

constexpr Int32 KP_STATE_OUTPUT = 1;
constexpr Int32 KP_STATE_INPUT = 2;

struct ParCompress;
struct ParDecompress;

struct EState {
  kp_stream *strm;
  ParCompress *par;  // non-null: the parallel engine runs this stream
  KpDiag *diag;      // null: diagnostics go to standard error
  Int32 mode;
  Int32 state;
  UInt32 avail_in_expect;

  UInt32 *arr1;
  UInt32 *arr2;
  UInt32 *ftab;
  Int32 origPtr;

  UInt32 *ptr;
  UChar *block;
  UInt16 *mtfv;
  UChar *zbits;

  Int32 workFactor;

  UInt32 state_in_ch;
  Int32 state_in_len;
  Int32 rNToGo;
  Int32 rTPos;

  Int32 nblock;
  Int32 nblockMAX;
  Int32 numZ;
  Int32 state_out_pos;

  Int32 nInUse;
  Bool inUse[256];
  UChar unseqToSeq[256];

  UInt32 bsBuff;
  Int32 bsLive;

  UInt32 blockCRC;
  UInt32 combinedCRC;

  Int32 verbosity;
  Int32 blockNo;
  Int32 blockSize100k;

  Int32 nMTF;
  Int32 mtfFreq[KP_MAX_ALPHA_SIZE];
  UChar selector[KP_MAX_SELECTORS];
  UChar selectorMtf[KP_MAX_SELECTORS];

  UChar len[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  Int32 code[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  Int32 rfreq[KP_MAX_GROUPS][KP_MAX_ALPHA_SIZE];
  UInt32 len_pack[KP_MAX_ALPHA_SIZE][4];
};

// The stages of block compression, kept out of the exported interface but
// reachable from the tests and the per-stage benchmarks.
void mainSort(UInt32 *ptr, UChar *block, UInt16 *quadrant, UInt32 *ftab, Int32 nblock, Int32 verb,
              Int32 *budget, KpDiag *diag = nullptr);
void fallbackSort(UInt32 *fmap, UInt32 *eclass, UInt32 *bhtab, Int32 nblock, Int32 verb,
                  KpDiag *diag = nullptr);
void generateMTFValues(EState *s);
void sendMTFValues(EState *s);

// The engine calls behind the exported stage entry points. They throw
// KpInternalError; the exported ones report it.
void blockSort(EState *s);
void compressBlock(EState *s, Bool is_last_block);
// Sorts the filled block and codes it into out from bit 0, as compressBlock
// lays it into a stream (block marker to the last symbol, no framing); the
// block CRC is finished. Returns the number of bits; out must have room for
// codedBlockBytesMax(nblock) bytes.
UInt64 compressBlockAlone(EState *s, UChar *out);
void hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);

extern "C" {
KP_API void KP2_blockSort(EState *s);
KP_API void KP2_compressBlock(EState *s, Bool is_last_block);
KP_API void KP2_bsInitWrite(EState *s);
KP_API void KP2_hbAssignCodes(Int32 *code, UChar *length, Int32 minLen, Int32 maxLen,
                              Int32 alphaSize);
KP_API void KP2_hbMakeCodeLengths(UChar *len, Int32 *freq, Int32 alphaSize, Int32 maxLen);
KP_API void KP2_hbCreateDecodeTables(Int32 *limit, Int32 *base, Int32 *perm, UChar *length,
                                     Int32 minLen, Int32 maxLen, Int32 alphaSize);
}

// ---------------------------------------------------------------- decompression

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

// The block decoder behind KP2_decompress; it throws KpInternalError.
Int32 decompressStep(DState *s);

extern "C" {
KP_API Int32 KP2_decompress(DState *s);
KP_API Int32 KP2_indexIntoF(Int32 indx, Int32 *cftab);
}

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

// Fills the table for the block's cftab, for every position below the capacity.
void buildSymbolSteps(DState *s);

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

// Block output stages; true means the block data are corrupt.
bool unRLE_obuf_to_output_FAST(DState *s);
bool unRLE_obuf_to_output_SMALL(DState *s);

#endif  // KPLIB_PRIVATE_H
