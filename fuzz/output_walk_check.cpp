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
#include "walk_runs.h"

namespace {

// The order in which a walk of the given shape visits the n positions, into
// orderOut.
void walkOrder(std::vector<UInt32> &orderOut, UInt32 n, int shape, std::mt19937 &g) {
  // Plain pointers: the set-up goes without the sanitizers
  // (harness_setup.ignorelist), and an instrumented accessor would not be
  // inlined into it.
  orderOut.resize(n);
  UInt32 *const order = orderOut.data();
  UInt32 k = 0;
  switch (shape) {
    case 0:  // shuffled
      for (UInt32 p = 0; p < n; p++) order[k++] = p;
      for (UInt32 i = n - 1; i > 0; i--) {
        const UInt32 j = g() % (i + 1);
        const UInt32 was = order[i];
        order[i] = order[j];
        order[j] = was;
      }
      break;
    case 1:  // ascending from a random start
      for (UInt32 p = 0, start = g() % n; p < n; p++) order[k++] = (start + p) % n;
      break;
    case 2: {  // a few streams taken in turn, as periodic blocks walk
      UInt32 streams = 2 + g() % 30;
      for (UInt32 t = 0; t < streams; t++)
        for (UInt32 p = t; p < n; p += streams) order[k++] = p;
      break;
    }
    default:  // the positions between chain starts first: very long chains
      for (UInt32 p = 0; p < n; p++)
        if (p % 32 != 0) order[k++] = p;
      for (UInt32 p = 0; p < n; p += 32) order[k++] = p;
      break;
  }
}

// Links each position of the order to the next, the last to the first, with
// the input's bytes repeated as the positions' bytes.
void linkInOrder(UInt32 *tt, const UInt32 *order, std::size_t n, const unsigned char *bytes,
                 std::size_t nBytes) {
  for (std::size_t t = 0; t < n; t++)
    tt[order[t]] = UInt32(bytes[t % nBytes]) | order[(t + 1) % n] << 8;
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
  static std::vector<unsigned char> serialOut;
  walkOrder(order, n, shape, g);
  // The links of a whole digit-1 block, zero past the block's length; kept
  // for the process and cleared again below.
  static std::vector<UInt32> tt(blockCapacity(1));
  linkInOrder(tt.data(), order.data(), n, bytes, nBytes);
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

  Run serial = runWalk(*s, Walk::kSerial, windowSeed, serialOut);
  Run lanes = runWalkAgainst(*s, Walk::kTwoPass, windowSeed, serialOut);
  FUZZ_CHECK(lanes.lanes || broken);
  checkSameWalk(serial, lanes);
  std::fill_n(tt.begin(), n, 0u);
}
