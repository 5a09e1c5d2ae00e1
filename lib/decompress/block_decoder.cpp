// The block decoder: a short driver over the steps that read the stream
// header, each block's header, tables, selectors and symbols, and the end of
// the stream. It can stop at any bit for want of input and resume there on
// the next call.
#include "decompress/block_decoder.h"

#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/decode_steps.h"
#include "kplib.h"

namespace {

enum class Step {
  StreamHeader,
  BlockHeader,
  MappingTable,
  Selectors,
  CodeLengths,
  Symbols,
  StreamEnd
};

// The step whose fields include resume point `state`.
Step stepAt(Int32 state) {
  AssertH(state >= ST_SIG_1 && state <= ST_STREAM_CRC_4, 4001);
  if (state <= ST_LEVEL) return Step::StreamHeader;
  if (state <= ST_ORIGIN_3) return Step::BlockHeader;
  if (state <= ST_MAP_FINE) return Step::MappingTable;
  if (state <= ST_SELECTOR) return Step::Selectors;
  if (state <= ST_LEN_STEP) return Step::CodeLengths;
  if (state <= ST_SYM_NEXT_BIT) return Step::Symbols;
  return Step::StreamEnd;
}

// Runs the steps in stream order from the one the state lies in, which
// resumes there; each later step starts afresh where the one before ended.
Int32 runSteps(DState *s, StepVars &v) {
  Int32 at = s->state;
  Int32 rc;
  switch (stepAt(at)) {
    case Step::StreamHeader:
      if ((rc = readStreamHeader(s, at)) != kNextStep) return rc;
      at = kFresh;
      [[fallthrough]];
    case Step::BlockHeader:
      rc = readBlockHeader(s, at);
      if (rc == kStreamEndNext) return readStreamEnd(s, kFresh);
      if (rc != kNextStep) return rc;
      at = kFresh;
      [[fallthrough]];
    case Step::MappingTable:
      if ((rc = readMappingTable(s, v, at)) != kNextStep) return rc;
      at = kFresh;
      [[fallthrough]];
    case Step::Selectors:
      if ((rc = readSelectors(s, v, at)) != kNextStep) return rc;
      at = kFresh;
      [[fallthrough]];
    case Step::CodeLengths:
      if ((rc = readCodeLengths(s, v, at)) != kNextStep) return rc;
      at = kFresh;
      [[fallthrough]];
    case Step::Symbols:
      if ((rc = decodeSymbols(s, v, at)) != kNextStep) return rc;
      return finishBlock(s, v.nblock) ? KP_OK : KP_DATA_ERROR;
    case Step::StreamEnd:
      return readStreamEnd(s, at);
  }
  notAResumePoint();
}

}  // namespace

Int32 decompressStep(DState *s) {
  // A new stream starts from zeroed working variables.
  if (s->state == ST_SIG_1) {
#define KP_RESET_RESUME_FIELD(type, name) s->save_##name = {};
    KP_DECODER_RESUME_FIELDS(KP_RESET_RESUME_FIELD)
#undef KP_RESET_RESUME_FIELD
  }

  StepVars v;
#define KP_RESTORE_RESUME_FIELD(type, name) v.name = s->save_##name;
  KP_DECODER_RESUME_FIELDS(KP_RESTORE_RESUME_FIELD)
#undef KP_RESTORE_RESUME_FIELD

  const Int32 rc = runSteps(s, v);

#define KP_SAVE_RESUME_FIELD(type, name) s->save_##name = v.name;
  KP_DECODER_RESUME_FIELDS(KP_SAVE_RESUME_FIELD)
#undef KP_SAVE_RESUME_FIELD
  return rc;
}

extern "C" KP_API Int32 KP2_decompress(DState *s) {
  return reportingInternalErrors([&] { return decompressStep(s); });
}
