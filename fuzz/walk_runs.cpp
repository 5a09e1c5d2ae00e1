#include "walk_runs.h"

#include <cstring>
#include <memory>
#include <random>

#include "check.h"
#include "decompress/output_lanes.h"
#include "decompress/output_stage.h"
#include "guarded_window.h"
#include "kplib.h"

namespace {

// Whether the n bytes at a and b are equal. Both are the harness's own
// buffers, whose bounds the caller has checked, so this loop goes without the
// sanitizers (harness_setup.ignorelist) and without their memcmp interceptor.
bool bytesEqual(const unsigned char *a, const unsigned char *b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

// The walk itself; take(p, n) is given each window's output.
template <class Take>
Run walk(const DState &start, Walk how, std::uint8_t windowSeed, Take take) {
  const bool interleaved = how != Walk::kSerial;
  auto s = std::make_unique<DState>(start);
  kp_stream strm{};
  s->strm = &strm;
  lanesReset(s.get());
  if (how == Walk::kDecoderLinks) lanesMarkDecoderLinks(s.get());
  lanesTakePending(s.get());
  if (interleaved) lanesBegin(s.get());
  Run r;
  r.lanes = lanesOn(s.get());
  std::mt19937 g(windowSeed);
  // Windows of exactly the size given, kept for the process.
  static GuardedWindow window;
  for (int calls = 0; calls < 1000000; calls++) {
    unsigned w = windowSeed & 1 ? 1 + g() % 600 : 1 + g() % 70000;
    char *out = window.open(w);
    strm.next_out = out;
    strm.avail_out = w;
    r.corrupt = !outputStageFast(s.get());
    FUZZ_CHECK(strm.avail_out <= w);
    const std::size_t gave = w - strm.avail_out;
    FUZZ_CHECK(strm.next_out == out + gave);
    take(reinterpret_cast<const unsigned char *>(out), gave, r);
    r.written += gave;
    if (r.corrupt) break;
    if (s->nblock_used == s->save_nblock + 1 && s->state_out_len == 0) break;
  }
  window.close();
  r.crc = s->calculatedBlockCRC;
  r.used = s->nblock_used;
  r.k0 = s->k0;
  r.outLen = s->state_out_len;
  r.outCh = r.outLen > 0 ? s->state_out_ch : 0;
  return r;
}

}  // namespace

Run runWalk(const DState &start, Walk how, std::uint8_t windowSeed,
            std::vector<unsigned char> &out) {
  out.clear();
  return walk(start, how, windowSeed, [&out](const unsigned char *p, std::size_t n, Run &) {
    out.insert(out.end(), p, p + n);
  });
}

Run runWalkAgainst(const DState &start, Walk how, std::uint8_t windowSeed,
                   const std::vector<unsigned char> &want) {
  return walk(start, how, windowSeed, [&want](const unsigned char *p, std::size_t n, Run &r) {
    if (!r.sameBytes) return;
    r.sameBytes = n <= want.size() - r.written && bytesEqual(want.data() + r.written, p, n);
  });
}

void checkSameWalk(const Run &want, const Run &got) {
  FUZZ_CHECK(want.corrupt == got.corrupt);
  FUZZ_CHECK(got.sameBytes);
  FUZZ_CHECK(want.written == got.written);
  FUZZ_CHECK(want.crc == got.crc);
  FUZZ_CHECK(want.used == got.used);
  FUZZ_CHECK(want.k0 == got.k0);
  FUZZ_CHECK(want.outLen == got.outLen);
  FUZZ_CHECK(want.outCh == got.outCh);
}
