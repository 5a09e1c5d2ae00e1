// The digit-capped decompression checks: the input of checkDecompress or
// checkParallelDecompress with the block-size digit of the stream header
// (right after the control bytes) brought from 4-9 down to 1-3, d to
// 1 + (d - 1) % 3. Blocks then hold at most 300000 bytes, so the block-size
// limits are reached with short inputs and a run sets up small arrays; the
// unrestricted targets keep every digit. The parallel variant also runs most
// inputs with two or three workers (see capWorkers), since each worker
// costs a thread and a share of the workspace on every run.
#ifndef KP2_FUZZ_CAPPED_DIGIT_H
#define KP2_FUZZ_CAPPED_DIGIT_H

#include <cstddef>
#include <vector>

// The input with its header digit capped; inputs without a header digit are
// unchanged.
std::vector<unsigned char> withCappedDigit(const unsigned char *data, std::size_t size);

// The worker count of a parallel decompression input (control byte 3, low
// three bits: workers - 2) brought from 2-9 down to 2-3, unless the low three
// bits of the seed byte (control byte 2) are all zero: one input in eight
// keeps the whole range. Inputs shorter than the control bytes are unchanged.
void capWorkers(std::vector<unsigned char> &input);

void checkDecompressCapped(const unsigned char *data, std::size_t size);
void checkParallelDecompressCapped(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_CAPPED_DIGIT_H
