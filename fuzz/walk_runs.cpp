/*
 * Runs one block's output walk on a copy of the decoder state, so several walks can begin from the
 * same start, and compares what two of them leave. Window sizes depend on windowSeed alone, so
 * equal seeds cut the output alike. Runs to be compared need separate vectors, since each Run
 * clears and fills the caller's own.
 */
#include "walk_runs.h"

#include <memory>
#include <random>

#include "check.h"
#include "decompress/output_lanes.h"
#include "decompress/output_stage.h"
#include "guarded_window.h"
#include "kplib.h"

Run runWalk(const DState &start, Walk how, std::uint8_t windowSeed,
            std::vector<unsigned char> &out) {
  const bool interleaved = how != Walk::kSerial;
  auto s = std::make_unique<DState>(start);
  kp_stream strm{};
  s->strm = &strm;
  lanesReset(s.get());
  if (how == Walk::kDecoderLinks) lanesMarkDecoderLinks(s.get());
  lanesTakePending(s.get());
  if (interleaved) lanesBegin(s.get());
  Run r(out);
  r.lanes = lanesOn(s.get());
  std::mt19937 g(windowSeed);
  // Windows of exactly the size given, kept for the process.
  static GuardedWindow window;
  for (int calls = 0; calls < 1000000; calls++) {
    // An odd seed gives windows of 1 to 600 bytes, an even one 1 to 70000.
    unsigned w = windowSeed & 1 ? 1 + g() % 600 : 1 + g() % 70000;
    char *out = window.open(w);
    strm.next_out = out;
    strm.avail_out = w;
    r.corrupt = !outputStageFast(s.get());
    const unsigned char *gave = reinterpret_cast<const unsigned char *>(out);
    // Taken before the corrupt test, so bytes written ahead of a failure are compared too.
    r.out.insert(r.out.end(), gave, gave + (w - strm.avail_out));
    if (r.corrupt) break;
    // A run cut off by a full window may still owe bytes after the last link, hence the second
    // test.
    if (s->nblock_used == s->save_nblock + 1 && s->state_out_len == 0) break;
  }
  window.close();
  r.crc = s->calculatedBlockCRC;
  r.used = s->nblock_used;
  r.k0 = s->k0;
  r.outLen = s->state_out_len;
  // Zeroed when no run is pending, so a stale byte cannot make equal walks differ.
  r.outCh = r.outLen > 0 ? s->state_out_ch : 0;
  return r;
}

void checkSameWalk(const Run &want, const Run &got) {
  FUZZ_CHECK(want.corrupt == got.corrupt);
  FUZZ_CHECK(want.out == got.out);
  FUZZ_CHECK(want.crc == got.crc);
  FUZZ_CHECK(want.used == got.used);
  FUZZ_CHECK(want.k0 == got.k0);
  FUZZ_CHECK(want.outLen == got.outLen);
  FUZZ_CHECK(want.outCh == got.outCh);
}
