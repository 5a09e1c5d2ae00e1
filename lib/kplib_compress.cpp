// The compression stream: KP2_kpCompressInit, KP2_kpCompress and
// KP2_kpCompressEnd, with the first run-length stage and the copy-out engine.
#include "kplib_private.h"
#include "parallel/thread_count.h"

namespace {

// Runs the compression stream as two nested state machines. KP2_kpCompress checks the action
// against the mode (running, flushing, finishing, idle) and calls handle_compress, which
// alternates between filling a block through BlockFill and copying the compressed bytes out. A
// pending run of equal bytes lives in state_in_ch and state_in_len and may outlast a block, so
// this reset leaves it alone. avail_in_expect counts the input that a flush or finish still has to
// take. KP2_kpCompressInit must come first, and KP2_kpCompressEnd releases the state.
void prepare_new_block(EState *s) {
  s->nblock = 0;
  s->numZ = 0;
  s->state_out_pos = 0;
  s->blockCRC = 0xffffffffu;
  for (Int32 i = 0; i < 256; i++) s->inUse[i] = False;
  s->blockNo++;
}

void init_RL(EState *s) {
  // 256 is no byte value, so it marks that no run is pending.
  s->state_in_ch = 256;
  s->state_in_len = 0;
}

bool isempty_RL(const EState *s) {
  return !(s->state_in_ch < 256 && s->state_in_len > 0);
}

// The block being filled, held in locals while input is taken in: the block
// bytes alias every other byte, so fields read through the state would be
// reloaded after each store.
struct BlockFill {
  // A byte value with len from 1 to 255, or 256 with len 0 when no run is pending.
  UInt32 ch;  // state_in_ch
  Int32 len;  // state_in_len
  Int32 nblock;
  UInt32 crc;  // blockCRC
  UChar *block;
  Bool *inUse;

  // The counters are copies, but block and inUse point into the state. Without storeTo afterwards,
  // bytes would be written that nblock and blockCRC do not account for.
  explicit BlockFill(EState *s)
      : ch(s->state_in_ch),
        len(s->state_in_len),
        nblock(s->nblock),
        crc(s->blockCRC),
        block(s->block),
        inUse(s->inUse) {}

  void storeTo(EState *s) const {
    s->state_in_ch = ch;
    s->state_in_len = len;
    s->nblock = nblock;
    s->blockCRC = crc;
  }

  // Stores the pending run into the block, updating the block CRC.
  void storeRun() {
    UChar c = UChar(ch);
    // The CRC covers the original bytes, so it advances len times even when the block stores
    // fewer.
    for (Int32 i = 0; i < len; i++) crc = crcUpdate(crc, c);
    inUse[ch] = True;
    switch (len) {
      case 1:
        block[nblock++] = c;
        break;
      case 2:
        block[nblock++] = c;
        block[nblock++] = c;
        break;
      case 3:
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        break;
      default:
        // A run of 4 to 255 is stored as four copies and a count: 10 equal bytes become four
        // copies and a 6. The count is a symbol in the block as well, so it is marked in use.
        inUse[len - 4] = True;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = c;
        block[nblock++] = UChar(len - 4);
        break;
    }
  }

  // Takes one input byte; a byte that differs from a pending single byte
  // takes the short path.
  void take(UInt32 zchh) {
    // len is 1 only when ch holds a real byte, so this path needs no test for 256.
    if (zchh != ch && len == 1) {
      UChar c = UChar(ch);
      crc = crcUpdate(crc, c);
      inUse[ch] = True;
      block[nblock++] = c;
      ch = zchh;
    } else if (zchh != ch || len == 255) {
      // Reached when the byte changes or the run is at 255, the longest taken: 300 equal bytes
      // become runs of 255 and 45. The very first byte finds ch at 256 and has nothing to store.
      if (ch < 256) storeRun();
      ch = zchh;
      len = 1;
    } else {
      len++;
    }
  }
};

// Ends the pending run inside the current block. It can add 5 bytes after the fill loop has
// already passed nblockMAX by up to 4, so the buffer needs at least 9 bytes beyond that limit.
void flush_RL(EState *s) {
  if (s->state_in_ch < 256) {
    BlockFill f(s);
    f.storeRun();
    f.storeTo(s);
  }
  init_RL(s);
}

// Takes input into the block until it is full, the input is used up, or a
// flush or finish has taken all the input it covers.
bool copy_input_until_stop(EState *s) {
  kp_stream *strm = s->strm;
  UInt32 avail = strm->avail_in;
  // Input beyond what the flush or finish covers stays with the caller.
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
    // The compressed block is drained; the caller tells this from a full output buffer by
    // comparing state_out_pos with numZ.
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

// Works until output space or input runs out, or the flush or finish is complete. Returns whether
// any byte was taken in or put out, which the caller uses to detect a call that achieved nothing.
bool handle_compress(kp_stream *strm) {
  bool progress_in = false;
  bool progress_out = false;
  EState *s = static_cast<EState *>(strm->state);

  while (true) {
    if (s->state == KP_STATE_OUTPUT) {
      progress_out |= copy_output_until_stop(s);
      // The output buffer is full. The state stays at output, so the next call resumes at
      // state_out_pos.
      if (s->state_out_pos < s->numZ) break;
      // The last block is out. Leaving before the reset keeps the state at output, so no further
      // block is begun.
      if (s->mode == KP_MODE_FINISHING && s->avail_in_expect == 0 && isempty_RL(s)) break;
      prepare_new_block(s);
      s->state = KP_STATE_INPUT;
      // Unlike a finish, a flush leaves after the reset, with an empty block ready for input when
      // the mode returns to running.
      if (s->mode == KP_MODE_FLUSHING && s->avail_in_expect == 0 && isempty_RL(s)) break;
    }

    if (s->state == KP_STATE_INPUT) {
      progress_in |= copy_input_until_stop(s);
      // Tested before the block-full case: when the last covered byte also fills the block, the
      // run must still be flushed and, on a finish, the block marked as last.
      if (s->mode != KP_MODE_RUNNING && s->avail_in_expect == 0) {
        flush_RL(s);
        KP2_compressBlock(s, Bool(s->mode == KP_MODE_FINISHING));
        s->state = KP_STATE_OUTPUT;
      } else if (s->nblock >= s->nblockMAX) {
        // The pending run is not flushed here. Its bytes are not yet in blockCRC, so it carries
        // over whole into the next block.
        KP2_compressBlock(s, False);
        s->state = KP_STATE_OUTPUT;
      } else if (s->strm->avail_in == 0) {
        break;
      }
    }
  }

  return progress_in || progress_out;
}

EState *checkedState(kp_stream *strm) {
  if (strm == nullptr) return nullptr;
  EState *s = static_cast<EState *>(strm->state);
  if (s == nullptr) return nullptr;
  // The state remembers the record it was made for, so a copy of the kp_stream at another address
  // is refused.
  if (s->strm != strm) return nullptr;
  return s;
}

}  // namespace

extern "C" KP_API int KP2_kpCompressInit(kp_stream *strm, int blockSize100k, int verbosity,
                                         int workFactor) {
  if (!kp_config_ok()) return KP_CONFIG_ERROR;

  if (strm == nullptr || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 ||
      workFactor > 250)
    return KP_PARAM_ERROR;

  if (workFactor == 0) workFactor = KP_DEFAULT_WORK_FACTOR;
  installDefaultHooks(strm);

  EState *s = static_cast<EState *>(strm->kpalloc(strm->opaque, sizeof(EState), 1));
  if (s == nullptr) return KP_MEM_ERROR;
  s->strm = strm;
  s->par = nullptr;
  s->diag = nullptr;

  // All three are requested before any is tested, and the cleanup below releases those that were
  // granted.
  s->arr1 = nullptr;
  s->arr2 = nullptr;
  s->ftab = nullptr;

  Int32 n = blockCapacity(blockSize100k);
  s->arr1 = static_cast<UInt32 *>(strm->kpalloc(strm->opaque, n * Int32(sizeof(UInt32)), 1));
  s->arr2 = static_cast<UInt32 *>(strm->kpalloc(strm->opaque, (n + 34) * Int32(sizeof(UInt32)), 1));
  s->ftab = static_cast<UInt32 *>(strm->kpalloc(strm->opaque, 65537 * Int32(sizeof(UInt32)), 1));

  if (s->arr1 == nullptr || s->arr2 == nullptr || s->ftab == nullptr) {
    if (s->arr1 != nullptr) strm->kpfree(strm->opaque, s->arr1);
    if (s->arr2 != nullptr) strm->kpfree(strm->opaque, s->arr2);
    if (s->ftab != nullptr) strm->kpfree(strm->opaque, s->ftab);
    strm->kpfree(strm->opaque, s);
    return KP_MEM_ERROR;
  }

  // prepare_new_block raises this, so the first block is number 1.
  s->blockNo = 0;
  s->state = KP_STATE_INPUT;
  s->mode = KP_MODE_RUNNING;
  s->combinedCRC = 0;
  s->blockSize100k = blockSize100k;
  s->nblockMAX = blockFillLimit(blockSize100k);
  s->verbosity = verbosity;
  s->workFactor = workFactor;

  // block is a byte view of arr2, while mtfv and ptr both view arr1 and overwrite each other.
  // Memory is released through arr1 and arr2, not through the views.
  s->block = reinterpret_cast<UChar *>(s->arr2);
  s->mtfv = reinterpret_cast<UInt16 *>(s->arr1);
  s->zbits = nullptr;
  s->ptr = s->arr1;

  // Set only after the allocations succeed, since the failure path above frees s.
  strm->state = s;
  strm->total_in_lo32 = 0;
  strm->total_in_hi32 = 0;
  strm->total_out_lo32 = 0;
  strm->total_out_hi32 = 0;
  init_RL(s);
  prepare_new_block(s);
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
      // A run call that moves no byte in either direction is reported as an error.
      if (action == KP_RUN) return handle_compress(strm) ? KP_RUN_OK : KP_PARAM_ERROR;
      if (action == KP_FLUSH) {
        // Fixes how much input the flush covers. With 1000 bytes offered and 400 taken, 600 remain
        // expected, and the next call must show avail_in of exactly 600 or it gets
        // KP_SEQUENCE_ERROR.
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
      handle_compress(strm);
      // Unfinished while covered input, a pending run or compressed bytes remain; the caller
      // repeats the same action with more output space.
      if (s->avail_in_expect > 0 || !isempty_RL(s) || s->state_out_pos < s->numZ)
        return KP_FLUSH_OK;
      s->mode = KP_MODE_RUNNING;
      return KP_RUN_OK;

    case KP_MODE_FINISHING:
      if (action != KP_FINISH) return KP_SEQUENCE_ERROR;
      if (s->avail_in_expect != s->strm->avail_in) return KP_SEQUENCE_ERROR;
      // Unlike a flush, a finishing call that makes no progress is an error.
      if (!handle_compress(strm)) return KP_SEQUENCE_ERROR;
      if (s->avail_in_expect > 0 || !isempty_RL(s) || s->state_out_pos < s->numZ)
        return KP_FINISH_OK;
      // From here on each action gets KP_SEQUENCE_ERROR; only KP2_kpCompressEnd is left to call.
      s->mode = KP_MODE_IDLE;
      return KP_STREAM_END;
  }
  return KP_OK;  // not reached: mode is always one of the four above
}

// Accepted in any mode, so a stream can be abandoned midway; output not yet copied is lost.
extern "C" KP_API int KP2_kpCompressEnd(kp_stream *strm) {
  EState *s = checkedState(strm);
  if (s == nullptr) return KP_PARAM_ERROR;

  if (s->arr1 != nullptr) strm->kpfree(strm->opaque, s->arr1);
  if (s->arr2 != nullptr) strm->kpfree(strm->opaque, s->arr2);
  if (s->ftab != nullptr) strm->kpfree(strm->opaque, s->ftab);
  strm->kpfree(strm->opaque, strm->state);

  // A second end call then finds no state and returns KP_PARAM_ERROR instead of freeing twice.
  strm->state = nullptr;
  return KP_OK;
}

extern "C" KP_API int KP2_kpCompressInitMT(kp_stream *strm, int blockSize100k, int verbosity,
                                           int workFactor, int nThreads) {
  if (nThreads < 0) return KP_PARAM_ERROR;
  int n = resolveThreadCount(nThreads);
  if (n == 1) return KP2_kpCompressInit(strm, blockSize100k, verbosity, workFactor);
  return KP2_kpCompressInit(strm, blockSize100k, verbosity, workFactor);
}
