// The compressor's state: the stream's mode, the block being filled and
// the arrays its sort and coding use.
#ifndef KP2_COMPRESS_COMPRESS_STATE_H
#define KP2_COMPRESS_COMPRESS_STATE_H

#include "common/diag.h"
#include "common/types.h"
#include "format/constants.h"
#include "kplib.h"

constexpr Int32 KP_MODE_IDLE = 1;
constexpr Int32 KP_MODE_RUNNING = 2;
constexpr Int32 KP_MODE_FLUSHING = 3;
constexpr Int32 KP_MODE_FINISHING = 4;

constexpr Int32 KP_STATE_OUTPUT = 1;
constexpr Int32 KP_STATE_INPUT = 2;

struct ParCompress;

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

#endif  // KP2_COMPRESS_COMPRESS_STATE_H
