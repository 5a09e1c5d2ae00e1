// The decoder-walk check: a block long enough for the interleaved walks, its
// links made as the decoder makes them from a last column of the input's
// bytes whose links form one cycle (made so without sorting a block), or from
// that column with one byte changed, or started at another row (as damaged
// blocks give). The walk the decoder takes
// (one pass where it can), the two-pass walk and the serial walk must agree
// on every byte and on the state they leave.
#ifndef KP2_FUZZ_DECODER_WALK_CHECK_H
#define KP2_FUZZ_DECODER_WALK_CHECK_H

#include <cstddef>
#include <vector>

// Layout of the input: four control bytes, then the bytes the block is drawn
// from (mostly at random, sometimes tiled or in long runs).
//   0, 1: the block's length less 150,000
//   2: bit 0: the block damaged (a byte of its column, or its start)
//   3: the window sizes' seed
constexpr std::size_t kDecoderWalkControlBytes = 4;

// Swaps adjacent bytes of a block's last column until the links the decoder
// makes from it form one cycle, as a sorted block's do, so that whole blocks
// are made without sorting one. Only a column of one byte value stays in
// several cycles, as a block of one byte value gives.
void joinCycles(std::vector<unsigned char> &last);

void checkDecoderWalk(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_DECODER_WALK_CHECK_H
