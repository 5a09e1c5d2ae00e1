// The steps of the block decoder, in the order a stream is read: the stream
// header, each block's header, mapping table, selectors, code lengths and
// symbols, and the end of the stream. Each step resumes at any of its fields.
#ifndef KP2_DECOMPRESS_DECODE_STEPS_H
#define KP2_DECOMPRESS_DECODE_STEPS_H

#include "common/byte_totals.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "kplib.h"

// The decoder's working variables while a call runs; between calls they are
// kept in the state's save_ fields.
struct StepVars {
#define KP_DECLARE_STEP_VAR(type, name) type name;
  KP_DECODER_RESUME_FIELDS(KP_DECLARE_STEP_VAR)
#undef KP_DECLARE_STEP_VAR
};

// The resume point of a step entered from the step before it, not resumed:
// no state has this value.
constexpr Int32 kFresh = 0;
static_assert(kFresh < ST_STREAM_ENDED);

// A step entered at a resume point that is not one of its own.
[[noreturn]] inline void notAResumePoint() {
  kpInternalError(4001);
}

// What a step returns besides the codes that end the call (KP_OK when the
// input ran dry, an error, or KP_STREAM_END): the next step takes over, or,
// from the block header, the end of the stream follows.
constexpr Int32 kNextStep = 100;
constexpr Int32 kStreamEndNext = 101;

// Each step reads its fields from resume point `at` on: kFresh, or the state
// of the call that stopped inside it.
Int32 readStreamHeader(DState *s, Int32 at);
Int32 readBlockHeader(DState *s, Int32 at);
Int32 readMappingTable(DState *s, StepVars &v, Int32 at);
Int32 readSelectors(DState *s, StepVars &v, Int32 at);
Int32 readCodeLengths(DState *s, StepVars &v, Int32 at);
Int32 decodeSymbols(DState *s, StepVars &v, Int32 at);
Int32 readStreamEnd(DState *s, Int32 at);

// The end of a block's symbols: checks the counts, then prepares the output
// walk. False if the block is damaged.
bool finishBlock(DState *s, Int32 nblock);

// Takes one more input byte into the bit buffer; false when the window is dry.
inline bool refillByte(DState *s) {
  kp_stream *strm = s->strm;
  if (strm->avail_in == 0) return false;
  s->bsBuff = (s->bsBuff << 8) | UInt32(static_cast<UChar>(*strm->next_in));
  s->bsLive += 8;
  strm->next_in++;
  strm->avail_in--;
  addTotal(strm->total_in_lo32, strm->total_in_hi32, 1);
  return true;
}

// A resumable read, inside the step's switch over its resume points: the
// field's label is a case; when the input runs dry the step returns KP_OK,
// and the next call comes back to the same label.
#define GET_BITS(lll, vvv, nnn)                                                \
  case lll:                                                                    \
    s->state = lll;                                                            \
    while (true) {                                                             \
      if (s->bsLive >= (nnn)) {                                                \
        vvv = Int32((s->bsBuff >> (s->bsLive - (nnn))) & ((1u << (nnn)) - 1)); \
        s->bsLive -= (nnn);                                                    \
        break;                                                                 \
      }                                                                        \
      if (!refillByte(s)) return KP_OK;                                        \
    }

#define GET_UCHAR(lll, uuu) GET_BITS(lll, uuu, 8)
#define GET_BIT(lll, uuu) GET_BITS(lll, uuu, 1)

#endif  // KP2_DECOMPRESS_DECODE_STEPS_H
