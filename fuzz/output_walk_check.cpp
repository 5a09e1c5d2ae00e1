#include "output_walk_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "check.h"
#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "decompress/output_stage.h"
#include "format/constants.h"
#include "guarded_window.h"
#include "kplib.h"

namespace {

// The order in which a walk of the given shape visits the n positions, into
// order.
void walkOrder(std::vector<UInt32> &order, UInt32 n, int shape, std::mt19937 &g) {
  order.clear();
  switch (shape) {
    case 0:  // shuffled
      for (UInt32 p = 0; p < n; p++) order.push_back(p);
      for (UInt32 i = n - 1; i > 0; i--) std::swap(order[i], order[g() % (i + 1)]);
      break;
    case 1:  // ascending from a random start
      for (UInt32 p = 0, start = g() % n; p < n; p++) order.push_back((start + p) % n);
      break;
    case 2: {  // a few streams taken in turn, as periodic blocks walk
      UInt32 streams = 2 + g() % 30;
      for (UInt32 t = 0; t < streams; t++)
        for (UInt32 p = t; p < n; p += streams) order.push_back(p);
      break;
    }
    default:  // the positions between chain starts first: very long chains
      for (UInt32 p = 0; p < n; p++)
        if (p % 32 != 0) order.push_back(p);
      for (UInt32 p = 0; p < n; p += 32) order.push_back(p);
      break;
  }
}

struct Run {
  explicit Run(std::vector<unsigned char> &bytes) : out(bytes) { out.clear(); }
  std::vector<unsigned char> &out;
  bool corrupt = false;
  UInt32 crc = 0;
  Int32 used = 0, k0 = 0, outLen = 0;
  UChar outCh = 0;
  bool lanes = false;
};

// A walk from start whose output goes to out, which is cleared first.
Run runWalk(const DState &start, bool interleaved, std::uint8_t windowSeed,
            std::vector<unsigned char> &out) {
  auto s = std::make_unique<DState>(start);
  kp_stream strm{};
  s->strm = &strm;
  lanesReset(s.get());
  lanesTakePending(s.get());
  if (interleaved) lanesBegin(s.get());
  Run r(out);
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
    const unsigned char *gave = reinterpret_cast<const unsigned char *>(out);
    r.out.insert(r.out.end(), gave, gave + (w - strm.avail_out));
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

void checkOutputWalk(const unsigned char *data, std::size_t size) {
  if (size <= kOutputWalkControlBytes) return;
  const UInt32 n = 1 + (UInt32(data[0]) | UInt32(data[1]) << 8);
  const int shape = data[2] & 3;
  const bool broken = (data[2] & 4) != 0;
  const std::uint8_t windowSeed = data[3];
  const unsigned char *bytes = data + kOutputWalkControlBytes;
  const std::size_t nBytes = size - kOutputWalkControlBytes;

  std::seed_seq seq(data, data + size);
  std::mt19937 g(seq);
  // The order and both walks' output are kept for the process, so that a run
  // does not map fresh pages for them.
  static std::vector<UInt32> order;
  static std::vector<unsigned char> serialOut, lanesOut;
  walkOrder(order, n, shape, g);
  // The links of a whole digit-1 block, zero past the block's length; kept
  // for the process and cleared again below.
  static std::vector<UInt32> tt(blockCapacity(1));
  for (UInt32 t = 0; t < n; t++) tt[order[t]] = UInt32(bytes[t % nBytes]) | order[(t + 1) % n] << 8;
  if (broken) {
    UInt32 at = g() % n;
    tt[at] = (tt[at] & 0xff) | (g() % n) << 8;
  }

  auto s = std::make_unique<DState>();
  std::memset(s.get(), 0, sizeof(DState));
  s->blockSize100k = 1;
  s->tt = tt.data();
  s->save_nblock = Int32(n);
  s->calculatedBlockCRC = 0xffffffffu;
  // As the stage finds a block after its first fetch.
  s->k0 = Int32(tt[order[0]] & 0xff);
  s->tPos = tt[order[0]] >> 8;
  s->nblock_used = 1;

  Run serial = runWalk(*s, false, windowSeed, serialOut);
  Run lanes = runWalk(*s, true, windowSeed, lanesOut);
  FUZZ_CHECK(lanes.lanes || broken);
  FUZZ_CHECK(serial.corrupt == lanes.corrupt);
  FUZZ_CHECK(serial.out == lanes.out);
  FUZZ_CHECK(serial.crc == lanes.crc);
  FUZZ_CHECK(serial.used == lanes.used);
  FUZZ_CHECK(serial.k0 == lanes.k0);
  FUZZ_CHECK(serial.outLen == lanes.outLen);
  FUZZ_CHECK(serial.outCh == lanes.outCh);
  std::fill_n(tt.begin(), n, 0u);
}
