// The output-walk check: a block's links made from the input, written out by
// the serial walk and by the interleaved walk through the same windows, which
// must agree on every byte and on the state they leave.
#ifndef KP2_FUZZ_OUTPUT_WALK_CHECK_H
#define KP2_FUZZ_OUTPUT_WALK_CHECK_H

#include <cstddef>

// Layout of the input: four control bytes, then the block's bytes (repeated
// to the block's length).
//   0, 1: the block's length, 1 to 65536
//   2: the shape of the walk (low two bits: shuffled, ascending, interleaved
//      streams, chains longer than the buffer); bit 2: one link broken
//   3: the window sizes' seed
constexpr std::size_t kOutputWalkControlBytes = 4;

void checkOutputWalk(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_OUTPUT_WALK_CHECK_H
