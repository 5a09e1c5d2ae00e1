// The compression stream: KP2_kpCompressInit(MT), KP2_kpCompress and
// KP2_kpCompressEnd. The serial engine takes input and hands output out
// here; a stream of several threads is run by the parallel engine.
#include "api/config_check.h"
#include "common/byte_totals.h"
#include "common/default_hooks.h"
#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/block_fill.h"
#include "compress/compress_state.h"
#include "compress/workspace.h"
#include "format/constants.h"
#include "kplib.h"
#include "parallel/parallel_compress.h"
#include "parallel/thread_count.h"

namespace {

void prepare_new_block(EState *s) {
  clearBlock(s);
  s->numZ = 0;
  s->state_out_pos = 0;
  s->blockNo++;
}

// Takes input into the block until it is full, the input is used up, or a
// flush or finish has taken all the input it covers.
bool copy_input_until_stop(EState *s) {
  kp_stream *strm = s->strm;
  UInt32 avail = strm->avail_in;
  if (s->mode != KP_MODE_RUNNING && s->avail_in_expect < avail) avail = s->avail_in_expect;

  const UChar *in = reinterpret_cast<const UChar *>(strm->next_in);
  BlockFill f(s);
  const Int32 nblockMAX = s->nblockMAX;
  UInt32 n = 0;
  while (n < avail && f.nblock < nblockMAX) f.take(in[n++]);
  f.storeTo(s);

  strm->next_in += n;
  strm->avail_in -= n;
  addTotal(strm->total_in_lo32, strm->total_in_hi32, n);
  if (s->mode != KP_MODE_RUNNING) s->avail_in_expect -= n;
  return n > 0;
}

bool copy_output_until_stop(EState *s) {
  bool progress_out = false;
  kp_stream *strm = s->strm;

  while (true) {
    if (strm->avail_out == 0) break;
    if (s->state_out_pos >= s->numZ) break;
    progress_out = true;
    *(strm->next_out) = static_cast<char>(s->zbits[s->state_out_pos]);
    s->state_out_pos++;
    strm->avail_out--;
    strm->next_out++;
    addTotal(strm->total_out_lo32, strm->total_out_hi32, 1);
  }
  return progress_out;
}

bool handle_compress(kp_stream *strm) {
  bool progress_in = false;
  bool progress_out = false;
  EState *s = static_cast<EState *>(strm->state);

  while (true) {
    if (s->state == KP_STATE_OUTPUT) {
      progress_out |= copy_output_until_stop(s);
      if (s->state_out_pos < s->numZ) break;
      if (s->mode == KP_MODE_FINISHING && s->avail_in_expect == 0 && runIsEmpty(s)) break;
      prepare_new_block(s);
      s->state = KP_STATE_INPUT;
      if (s->mode == KP_MODE_FLUSHING && s->avail_in_expect == 0 && runIsEmpty(s)) break;
    }

    if (s->state == KP_STATE_INPUT) {
      progress_in |= copy_input_until_stop(s);
      if (s->mode != KP_MODE_RUNNING && s->avail_in_expect == 0) {
        flushRun(s);
        KP2_compressBlock(s, Bool(s->mode == KP_MODE_FINISHING));
        s->state = KP_STATE_OUTPUT;
      } else if (s->nblock >= s->nblockMAX) {
        KP2_compressBlock(s, False);
        s->state = KP_STATE_OUTPUT;
      } else if (s->strm->avail_in == 0) {
        break;
      }
    }
  }

  return progress_in || progress_out;
}

// One call's work on the stream, by whichever engine runs it: whether any
// input was taken or output handed out.
bool handle(EState *s) {
  if (s->par != nullptr) return parCompressHandle(s);
  return handle_compress(s->strm);
}

// Whether output of the blocks ended so far is still to be handed out.
bool outputPending(const EState *s) {
  if (s->par != nullptr) return parCompressPending(s);
  return s->state_out_pos < s->numZ;
}

// The checks every compression init makes before it allocates.
int initChecks(kp_stream *strm, int blockSize100k, int workFactor) {
  if (!kp_config_ok()) return KP_CONFIG_ERROR;
  if (strm == nullptr || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 ||
      workFactor > 250)
    return KP_PARAM_ERROR;
  return KP_OK;
}

// The fields both engines start a stream with.
void startStream(kp_stream *strm, EState *s, int verbosity, int workFactor) {
  s->strm = strm;
  s->diag = nullptr;
  s->blockNo = 0;
  s->state = KP_STATE_INPUT;
  s->mode = KP_MODE_RUNNING;
  s->combinedCRC = 0;
  s->verbosity = verbosity;
  s->workFactor = workFactor == 0 ? KP_DEFAULT_WORK_FACTOR : workFactor;

  strm->state = s;
  strm->total_in_lo32 = 0;
  strm->total_in_hi32 = 0;
  strm->total_out_lo32 = 0;
  strm->total_out_hi32 = 0;
  initRun(s);
  prepare_new_block(s);
}

// The parallel engine's stream: a state record without arrays of its own.
int parallelInit(kp_stream *strm, int blockSize100k, int verbosity, int workFactor, int workers) {
  installDefaultHooks(strm);
  EState *s = static_cast<EState *>(strm->kpalloc(strm->opaque, sizeof(EState), 1));
  if (s == nullptr) return KP_MEM_ERROR;
  s->arr1 = nullptr;
  s->arr2 = nullptr;
  s->ftab = nullptr;
  s->zbits = nullptr;
  s->block = nullptr;
  s->blockSize100k = blockSize100k;
  s->nblockMAX = blockFillLimit(blockSize100k);
  s->par = nullptr;
  s->strm = strm;
  s->verbosity = verbosity;
  s->workFactor = workFactor == 0 ? KP_DEFAULT_WORK_FACTOR : workFactor;
  if (!parCompressStart(s, workers)) {
    strm->kpfree(strm->opaque, s);
    return KP_MEM_ERROR;
  }
  startStream(strm, s, verbosity, workFactor);
  return KP_OK;
}

EState *checkedState(kp_stream *strm) {
  if (strm == nullptr) return nullptr;
  EState *s = static_cast<EState *>(strm->state);
  if (s == nullptr) return nullptr;
  if (s->strm != strm) return nullptr;
  return s;
}

}  // namespace

extern "C" KP_API int KP2_kpCompressInit(kp_stream *strm, int blockSize100k, int verbosity,
                                         int workFactor) {
  int rc = initChecks(strm, blockSize100k, workFactor);
  if (rc != KP_OK) return rc;
  installDefaultHooks(strm);

  EState *s = newCompressWorkspace(strm, blockSize100k);
  if (s == nullptr) return KP_MEM_ERROR;
  s->par = nullptr;
  startStream(strm, s, verbosity, workFactor);
  return KP_OK;
}

extern "C" KP_API int KP2_kpCompress(kp_stream *strm, int action) {
  EState *s = checkedState(strm);
  if (s == nullptr) return KP_PARAM_ERROR;

preswitch:
  switch (s->mode) {
    case KP_MODE_IDLE:
      return KP_SEQUENCE_ERROR;

    case KP_MODE_RUNNING:
      if (action == KP_RUN) return handle(s) ? KP_RUN_OK : KP_PARAM_ERROR;
      if (action == KP_FLUSH) {
        s->avail_in_expect = strm->avail_in;
        s->mode = KP_MODE_FLUSHING;
        goto preswitch;
      }
      if (action == KP_FINISH) {
        s->avail_in_expect = strm->avail_in;
        s->mode = KP_MODE_FINISHING;
        goto preswitch;
      }
      return KP_PARAM_ERROR;

    case KP_MODE_FLUSHING:
      if (action != KP_FLUSH) return KP_SEQUENCE_ERROR;
      if (s->avail_in_expect != s->strm->avail_in) return KP_SEQUENCE_ERROR;
      handle(s);
      if (s->avail_in_expect > 0 || !runIsEmpty(s) || outputPending(s)) return KP_FLUSH_OK;
      s->mode = KP_MODE_RUNNING;
      return KP_RUN_OK;

    case KP_MODE_FINISHING:
      if (action != KP_FINISH) return KP_SEQUENCE_ERROR;
      if (s->avail_in_expect != s->strm->avail_in) return KP_SEQUENCE_ERROR;
      if (!handle(s)) return KP_SEQUENCE_ERROR;
      if (s->avail_in_expect > 0 || !runIsEmpty(s) || outputPending(s)) return KP_FINISH_OK;
      s->mode = KP_MODE_IDLE;
      return KP_STREAM_END;
  }
  return KP_OK;  // not reached: mode is always one of the four above
}

extern "C" KP_API int KP2_kpCompressEnd(kp_stream *strm) {
  EState *s = checkedState(strm);
  if (s == nullptr) return KP_PARAM_ERROR;

  if (s->par != nullptr) parCompressStop(s);
  if (s->arr1 != nullptr) strm->kpfree(strm->opaque, s->arr1);
  if (s->arr2 != nullptr) strm->kpfree(strm->opaque, s->arr2);
  if (s->ftab != nullptr) strm->kpfree(strm->opaque, s->ftab);
  strm->kpfree(strm->opaque, strm->state);

  strm->state = nullptr;
  return KP_OK;
}

extern "C" KP_API int KP2_kpCompressInitMT(kp_stream *strm, int blockSize100k, int verbosity,
                                           int workFactor, int nThreads) {
  if (nThreads < 0) return KP_PARAM_ERROR;
  int n = resolveThreadCount(nThreads);
  // From verbosity 3 the coding stage reports byte counts that depend on
  // where a block starts in the stream, which only the serial engine knows.
  if (n == 1 || verbosity >= 3)
    return KP2_kpCompressInit(strm, blockSize100k, verbosity, workFactor);
  int rc = initChecks(strm, blockSize100k, workFactor);
  if (rc != KP_OK) return rc;
  return parallelInit(strm, blockSize100k, verbosity, workFactor, n);
}
