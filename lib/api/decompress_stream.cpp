// The decompression stream: KP2_kpDecompressInit, KP2_kpDecompress and
// KP2_kpDecompressEnd, alternating between the block decoder and the output
// stage and checking the block and stream CRCs.
#include <cstdio>

#include "api/config_check.h"
#include "common/default_hooks.h"
#include "common/diag.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "decompress/output_stage.h"
#include "kplib.h"
#include "parallel/parallel_decompress.h"
#include "parallel/thread_count.h"

namespace {

// Runs decompression as a state machine that can stop and resume between calls. Init allocates the
// DState with the record's hooks and links the two. KP2_kpDecompress then alternates between
// KP2_decompress, which leaves a block ready to emit, and an output stage. Once a block is fully
// written its CRC is checked and folded into the combined CRC, which is compared at the stream's
// end. Later calls go through checkedState, whose back-pointer test refuses a kp_stream that was
// copied to another address.
DState *checkedState(kp_stream *strm) {
  if (strm == nullptr) return nullptr;
  DState *s = static_cast<DState *>(strm->state);
  if (s == nullptr) return nullptr;
  if (s->strm != strm) return nullptr;
  return s;
}

// Finishes a block whose bytes have all been written; false on a CRC mismatch.
bool closeBlock(DState *s) {
  s->calculatedBlockCRC = ~s->calculatedBlockCRC;
  if (s->verbosity >= 3)
    kpDiag(s->diag, " {0x%08x, 0x%08x}", s->storedBlockCRC, s->calculatedBlockCRC);
  if (s->verbosity >= 2) kpDiag(s->diag, "]");
  if (s->calculatedBlockCRC != s->storedBlockCRC) {
    // Undo the complement so that a caller who calls again gets the same
    // verdict instead of a check against the raw register.
    s->calculatedBlockCRC = ~s->calculatedBlockCRC;
    return false;
  }
  // Rotating left by one before the XOR makes the result depend on block order: 0x80000001 becomes
  // 0x00000003, then takes in the new block CRC.
  s->calculatedCombinedCRC = (s->calculatedCombinedCRC << 1) | (s->calculatedCombinedCRC >> 31);
  s->calculatedCombinedCRC ^= s->calculatedBlockCRC;
  s->state = ST_BLOCK_SIG_1;
  return true;
}

int closeStream(DState *s) {
  if (s->verbosity >= 3)
    kpDiag(s->diag, "\n    combined CRCs: stored = 0x%08x, computed = 0x%08x", s->storedCombinedCRC,
           s->calculatedCombinedCRC);
  if (s->calculatedCombinedCRC != s->storedCombinedCRC) return KP_DATA_ERROR;
  return KP_STREAM_END;
}

}  // namespace

extern "C" KP_API int KP2_kpDecompressInit(kp_stream *strm, int verbosity, int small) {
  if (!kp_config_ok()) return KP_CONFIG_ERROR;

  if (strm == nullptr) return KP_PARAM_ERROR;
  if (small != 0 && small != 1) return KP_PARAM_ERROR;
  if (verbosity < 0 || verbosity > 4) return KP_PARAM_ERROR;

  installDefaultHooks(strm);

  // The hooks must be in place by now, since both this allocation and the frees in
  // KP2_kpDecompressEnd go through them.
  DState *s = static_cast<DState *>(strm->kpalloc(strm->opaque, sizeof(DState), 1));
  if (s == nullptr) return KP_MEM_ERROR;
  s->strm = strm;
  // A null par selects the serial path in KP2_kpDecompress.
  s->par = nullptr;
  s->diag = nullptr;
  strm->state = s;
  s->state = ST_SIG_1;
  s->bsLive = 0;
  s->bsBuff = 0;
  s->calculatedCombinedCRC = 0;
  strm->total_in_lo32 = 0;
  strm->total_in_hi32 = 0;
  strm->total_out_lo32 = 0;
  strm->total_out_hi32 = 0;
  s->smallDecompress = Bool(small);
  // KP2_kpDecompressEnd frees whichever of these tables is not null, so they must start null in
  // case the stream ends before they are allocated.
  s->ll4 = nullptr;
  s->ll16 = nullptr;
  s->tt = nullptr;
  s->currBlockNo = 0;
  s->verbosity = verbosity;

  return KP_OK;
}

extern "C" KP_API int KP2_kpDecompress(kp_stream *strm) {
  DState *s = checkedState(strm);
  if (s == nullptr) return KP_PARAM_ERROR;
  if (s->par != nullptr) return parDecompress(s);

  while (true) {
    if (s->state == ST_STREAM_ENDED) return KP_SEQUENCE_ERROR;
    if (s->state == ST_EMIT_BLOCK) {
      bool sound = s->smallDecompress ? outputStageSmall(s) : outputStageFast(s);
      if (!sound) return KP_DATA_ERROR;
      // With save_nblock at 10, the block is finished when nblock_used reaches 11 and no bytes of
      // a run are pending. Otherwise the call returns KP_OK and the next one resumes in
      // ST_EMIT_BLOCK.
      if (s->nblock_used == s->save_nblock + 1 && s->state_out_len == 0) {
        if (!closeBlock(s)) return KP_DATA_ERROR;
      } else {
        return KP_OK;
      }
    }
    // A closed block falls through to here in the same pass, so one call can cross several blocks.
    if (s->state >= ST_SIG_1) {
      Int32 r = KP2_decompress(s);
      if (r == KP_STREAM_END) return closeStream(s);
      // KP_OK without a block to emit also goes back to the caller, which can supply more input
      // and call again.
      if (r != KP_OK || s->state != ST_EMIT_BLOCK) return r;
    }
  }
}

extern "C" KP_API int KP2_kpDecompressEnd(kp_stream *strm) {
  DState *s = checkedState(strm);
  if (s == nullptr) return KP_PARAM_ERROR;

  parDecompressEnd(s);
  if (s->tt != nullptr) strm->kpfree(strm->opaque, s->tt);
  if (s->ll16 != nullptr) strm->kpfree(strm->opaque, s->ll16);
  if (s->ll4 != nullptr) strm->kpfree(strm->opaque, s->ll4);

  // The DState goes last because the table pointers freed above are stored in it.
  strm->kpfree(strm->opaque, strm->state);
  // With state null, a second call is refused by checkedState instead of freeing twice.
  strm->state = nullptr;

  return KP_OK;
}

extern "C" KP_API int KP2_kpDecompressInitMT(kp_stream *strm, int verbosity, int small,
                                             int nThreads) {
  if (nThreads < 0) return KP_PARAM_ERROR;
  int n = resolveThreadCount(nThreads);
  int r = KP2_kpDecompressInit(strm, verbosity, small);
  if (r != KP_OK || n == 1) return r;
  r = parDecompressInit(static_cast<DState *>(strm->state), n);
  // The serial init has already succeeded here, so its DState must be released before the error is
  // returned.
  if (r != KP_OK) KP2_kpDecompressEnd(strm);
  return r;
}
