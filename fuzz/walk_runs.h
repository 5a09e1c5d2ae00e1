// One fast-mode walk of a block's links through windows of sizes drawn from
// a seed, and what it leaves: the output walk checks run it several ways
// over the same links and compare.
#ifndef KP2_FUZZ_WALK_RUNS_H
#define KP2_FUZZ_WALK_RUNS_H

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "decompress/decode_state.h"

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
            std::vector<unsigned char> &out);

// Fails the run unless got agrees with want on every byte and on the state
// it leaves.
void checkSameWalk(const Run &want, const Run &got);

#endif  // KP2_FUZZ_WALK_RUNS_H
