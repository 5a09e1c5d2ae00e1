// The decoder's header steps: the stream header, each block's header up to
// its origin pointer, and the end-of-stream marker with the stream's CRC.
#include "common/diag.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/decode_steps.h"
#include "format/constants.h"
#include "kplib.h"

// Every field read is a case label that the previous read falls into.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif

namespace {

// The block arrays are allocated once per stream; a repeated call after a
// failure must not leak what the first one obtained. False: out of memory.
bool allocateBlockArrays(DState *s) {
  kp_stream *strm = s->strm;
  if (s->smallDecompress) {
    Int32 n = blockCapacity(s->blockSize100k);
    if (s->ll16 == nullptr)
      s->ll16 = static_cast<UInt16 *>(strm->kpalloc(strm->opaque, n * Int32(sizeof(UInt16)), 1));
    if (s->ll4 == nullptr)
      s->ll4 = static_cast<UChar *>(strm->kpalloc(strm->opaque, (1 + n) >> 1, 1));
    return s->ll16 != nullptr && s->ll4 != nullptr;
  }
  Int32 n = blockCapacity(s->blockSize100k);
  if (s->tt == nullptr)
    s->tt = static_cast<UInt32 *>(strm->kpalloc(strm->opaque, n * Int32(sizeof(UInt32)), 1));
  return s->tt != nullptr;
}

}  // namespace

// The signature and the block size digit; then the block arrays of that size.
Int32 readStreamHeader(DState *s, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      GET_UCHAR(ST_SIG_1, uc);
      if (uc != KP_HDR_K) return KP_DATA_ERROR_MAGIC;

      GET_UCHAR(ST_SIG_2, uc);
      if (uc != KP_HDR_P) return KP_DATA_ERROR_MAGIC;

      GET_UCHAR(ST_SIG_3, uc)
      if (uc != KP_HDR_h) return KP_DATA_ERROR_MAGIC;

      GET_BITS(ST_LEVEL, s->blockSize100k, 8)
      if (s->blockSize100k < (KP_HDR_0 + 1) || s->blockSize100k > (KP_HDR_0 + 9))
        return KP_DATA_ERROR_MAGIC;
      s->blockSize100k -= KP_HDR_0;

      if (!allocateBlockArrays(s)) return KP_MEM_ERROR;
      return kNextStep;
  }
  notAResumePoint();
}

// A block's marker, CRC, randomised flag and origin pointer; or the first byte
// of the end-of-stream marker, which hands over to readStreamEnd.
Int32 readBlockHeader(DState *s, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      GET_UCHAR(ST_BLOCK_SIG_1, uc);

      if (uc == magicByte(KP_EOS_MAGIC, 0)) return kStreamEndNext;
      if (uc != magicByte(KP_BLOCK_MAGIC, 0)) return KP_DATA_ERROR;
      GET_UCHAR(ST_BLOCK_SIG_2, uc);
      if (uc != magicByte(KP_BLOCK_MAGIC, 1)) return KP_DATA_ERROR;
      GET_UCHAR(ST_BLOCK_SIG_3, uc);
      if (uc != magicByte(KP_BLOCK_MAGIC, 2)) return KP_DATA_ERROR;
      GET_UCHAR(ST_BLOCK_SIG_4, uc);
      if (uc != magicByte(KP_BLOCK_MAGIC, 3)) return KP_DATA_ERROR;
      GET_UCHAR(ST_BLOCK_SIG_5, uc);
      if (uc != magicByte(KP_BLOCK_MAGIC, 4)) return KP_DATA_ERROR;
      GET_UCHAR(ST_BLOCK_SIG_6, uc);
      if (uc != magicByte(KP_BLOCK_MAGIC, 5)) return KP_DATA_ERROR;

      s->currBlockNo++;
      if (s->verbosity >= 2) kpDiag(s->diag, "\n    [%d: huff+mtf ", s->currBlockNo);

      s->storedBlockCRC = 0;
      GET_UCHAR(ST_BLOCK_CRC_1, uc);
      s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_BLOCK_CRC_2, uc);
      s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_BLOCK_CRC_3, uc);
      s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_BLOCK_CRC_4, uc);
      s->storedBlockCRC = (s->storedBlockCRC << 8) | UInt32(uc);

      GET_BITS(ST_RAND_FLAG, s->blockRandomised, 1);

      s->origPtr = 0;
      GET_UCHAR(ST_ORIGIN_1, uc);
      s->origPtr = (s->origPtr << 8) | Int32(uc);
      GET_UCHAR(ST_ORIGIN_2, uc);
      s->origPtr = (s->origPtr << 8) | Int32(uc);
      GET_UCHAR(ST_ORIGIN_3, uc);
      s->origPtr = (s->origPtr << 8) | Int32(uc);

      if (s->origPtr < 0) return KP_DATA_ERROR;
      if (s->origPtr > 10 + blockCapacity(s->blockSize100k)) return KP_DATA_ERROR;
      return kNextStep;
  }
  notAResumePoint();
}

// The rest of the end-of-stream marker and the stream's stored CRC.
Int32 readStreamEnd(DState *s, Int32 at) {
  UChar uc;
  switch (at) {
    case kFresh:
      GET_UCHAR(ST_END_SIG_2, uc);
      if (uc != magicByte(KP_EOS_MAGIC, 1)) return KP_DATA_ERROR;
      GET_UCHAR(ST_END_SIG_3, uc);
      if (uc != magicByte(KP_EOS_MAGIC, 2)) return KP_DATA_ERROR;
      GET_UCHAR(ST_END_SIG_4, uc);
      if (uc != magicByte(KP_EOS_MAGIC, 3)) return KP_DATA_ERROR;
      GET_UCHAR(ST_END_SIG_5, uc);
      if (uc != magicByte(KP_EOS_MAGIC, 4)) return KP_DATA_ERROR;
      GET_UCHAR(ST_END_SIG_6, uc);
      if (uc != magicByte(KP_EOS_MAGIC, 5)) return KP_DATA_ERROR;

      s->storedCombinedCRC = 0;
      GET_UCHAR(ST_STREAM_CRC_1, uc);
      s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_STREAM_CRC_2, uc);
      s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_STREAM_CRC_3, uc);
      s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);
      GET_UCHAR(ST_STREAM_CRC_4, uc);
      s->storedCombinedCRC = (s->storedCombinedCRC << 8) | UInt32(uc);

      s->state = ST_STREAM_ENDED;
      return KP_STREAM_END;
  }
  notAResumePoint();
}
