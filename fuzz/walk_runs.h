// One fast-mode walk of a block's links through windows of sizes drawn from
// a seed, and what it leaves: the output walk checks run it several ways
// over the same links and compare.
#ifndef KP2_FUZZ_WALK_RUNS_H
#define KP2_FUZZ_WALK_RUNS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/types.h"
#include "decompress/decode_state.h"

struct Run {
  bool corrupt = false;
  UInt32 crc = 0;
  Int32 used = 0, k0 = 0, outLen = 0;
  UChar outCh = 0;
  bool lanes = false;
  // The bytes written, and whether each was the byte at its place in the
  // output compared with (always, for a walk whose output is kept).
  std::size_t written = 0;
  bool sameBytes = true;
};

// How a walk is run: alone, interleaved in two passes, or interleaved with
// the links taken as the decoder's (one pass where it can).
enum class Walk { kSerial, kTwoPass, kDecoderLinks };

// A walk from start whose output goes to out, which is cleared first.
Run runWalk(const DState &start, Walk how, std::uint8_t windowSeed,
            std::vector<unsigned char> &out);

// A walk from start whose output is compared, window by window, with want,
// the kept output of another walk; nothing is copied.
Run runWalkAgainst(const DState &start, Walk how, std::uint8_t windowSeed,
                   const std::vector<unsigned char> &want);

// Fails the run unless got agrees with want, the walk whose output it was
// compared with, on every byte and on the state it leaves.
void checkSameWalk(const Run &want, const Run &got);

#endif  // KP2_FUZZ_WALK_RUNS_H
