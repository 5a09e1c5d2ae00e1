#include "output_walk_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "check.h"
#include "common/types.h"
#include "compress/block_sort.h"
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

// How a walk is run: alone, interleaved in two passes, or interleaved with
// the links taken as the decoder's (one pass where it can).
enum class Walk { kSerial, kTwoPass, kDecoderLinks };

// A walk from start whose output goes to out, which is cleared first.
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

// The last column of the sorted rotations of block[0, n) into last, and the
// row of the rotation that starts at 0: what a compressed block carries.
UInt32 sortedLastColumn(const std::vector<unsigned char> &block, UInt32 n,
                        std::vector<unsigned char> &last) {
  static std::vector<UInt32> fmap, eclass, bhtab;
  fmap.assign(n, 0);
  eclass.assign(n, 0);  // the bytes first, then each rotation's class
  bhtab.assign(4 + n / 32 + 2, 0);
  std::memcpy(eclass.data(), block.data(), n);
  fallbackSort(fmap.data(), eclass.data(), bhtab.data(), Int32(n), 0);
  last.resize(n);
  UInt32 orig = 0;
  for (UInt32 i = 0; i < n; i++) {
    last[i] = block[fmap[i] == 0 ? n - 1 : fmap[i] - 1];
    if (fmap[i] == 0) orig = i;
  }
  return orig;
}

// The links the decoder makes from a last column: position i links from the
// next place of its byte in the sorted column. The counters are left at the
// end of each byte's range, as the decoder leaves them.
void decoderLinks(const std::vector<unsigned char> &last, UInt32 n, UInt32 *tt, Int32 *cftab) {
  UInt32 next[256] = {};
  for (UInt32 i = 0; i < n; i++) next[last[i]]++;
  for (UInt32 c = 0, sum = 0; c < 256; c++) {
    UInt32 k = next[c];
    next[c] = sum;
    sum += k;
  }
  for (UInt32 i = 0; i < n; i++) tt[i] = last[i];
  for (UInt32 i = 0; i < n; i++) tt[next[last[i]]++] |= i << 8;
  for (int c = 0; c < 256; c++) cftab[c] = Int32(next[c]);
  cftab[256] = Int32(n);
}

// Blocks long enough for the interleaved walks, their links made as the
// decoder makes them from the sorted last column of the input's bytes (one
// cycle), or from that column with one byte changed, or started at another
// row (as damaged blocks give): the walk the decoder takes, the two-pass walk
// and the serial walk must agree.
void checkDecoderLinks(const unsigned char *bytes, std::size_t nBytes, UInt32 extra, bool broken,
                       std::uint8_t windowSeed, std::mt19937 &g) {
  const UInt32 n = kLanesMinBlock + extra;
  static std::vector<unsigned char> block, last;
  static std::vector<UInt32> tt(blockCapacity(3));
  static std::vector<unsigned char> serialOut, twoPassOut, decoderOut;
  // Mostly the input's bytes drawn at random, so that the walk is scattered;
  // sometimes tiled, whose walk may stay local.
  block.resize(n);
  const bool tiled = g() % 4 == 0;
  for (UInt32 i = 0; i < n; i++) block[i] = bytes[tiled ? i % nBytes : g() % nBytes];
  UInt32 orig = sortedLastColumn(block, n, last);
  if (broken) {
    if (g() % 2)
      last[g() % n] = UChar(g());
    else
      orig = g() % n;
  }
  auto s = std::make_unique<DState>();
  std::memset(s.get(), 0, sizeof(DState));
  decoderLinks(last, n, tt.data(), s->cftab);
  s->blockSize100k = 3;
  s->tt = tt.data();
  s->save_nblock = Int32(n);
  s->calculatedBlockCRC = 0xffffffffu;
  // The decoder's first fetch.
  UInt32 first = tt[orig] >> 8;
  s->k0 = Int32(tt[first] & 0xff);
  s->tPos = tt[first] >> 8;
  s->nblock_used = 1;

  Run serial = runWalk(*s, Walk::kSerial, windowSeed, serialOut);
  Run twoPass = runWalk(*s, Walk::kTwoPass, windowSeed, twoPassOut);
  // Last: the one pass keeps bytes in the links while it runs.
  Run decoder = runWalk(*s, Walk::kDecoderLinks, windowSeed, decoderOut);
  for (const Run *r : {&twoPass, &decoder}) {
    FUZZ_CHECK(serial.corrupt == r->corrupt);
    FUZZ_CHECK(serial.out == r->out);
    FUZZ_CHECK(serial.crc == r->crc);
    FUZZ_CHECK(serial.used == r->used);
    FUZZ_CHECK(serial.k0 == r->k0);
    FUZZ_CHECK(serial.outLen == r->outLen);
    FUZZ_CHECK(serial.outCh == r->outCh);
  }
  std::fill_n(tt.begin(), n, 0u);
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
  if ((data[2] & 0x38) == 0x38) {
    checkDecoderLinks(bytes, nBytes, n - 1, broken, windowSeed, g);
    return;
  }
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

  Run serial = runWalk(*s, Walk::kSerial, windowSeed, serialOut);
  Run lanes = runWalk(*s, Walk::kTwoPass, windowSeed, lanesOut);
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
