// The digit-capped decompression checks; see capped_digit.h.
#include "capped_digit.h"

#include "alloc_ledger.h"
#include "decompress_check.h"
#include "parallel_decompress_check.h"

std::vector<unsigned char> withCappedDigit(const unsigned char *data, std::size_t size) {
  std::vector<unsigned char> input(data, data + size);
  // Returning here keeps the subtraction below from wrapping around on an input shorter than the
  // control bytes.
  if (size < kDecompressControlBytes) return input;
  unsigned char *header = input.data() + kDecompressControlBytes;
  int digit = headerDigit(header, size - kDecompressControlBytes);
  // Only digits above 3 are rewritten: 4 gives '1' + 3 % 3 = '1', and 9 gives '1' + 8 % 3 = '3'.
  if (digit > 3) header[3] = static_cast<unsigned char>('1' + (digit - 1) % 3);
  return input;
}

void capWorkers(std::vector<unsigned char> &input) {
  if (input.size() < kDecompressControlBytes || (input[2] & 0x07) == 0) return;
  // Clearing bits 1 and 2 keeps bit 0, so 7 (nine workers) becomes 1 (three); the byte's other
  // bits keep their values.
  input[3] = static_cast<unsigned char>(input[3] & ~0x06);
}

void checkDecompressCapped(const unsigned char *data, std::size_t size) {
  std::vector<unsigned char> input = withCappedDigit(data, size);
  checkDecompress(input.data(), input.size());
}

void checkParallelDecompressCapped(const unsigned char *data, std::size_t size) {
  std::vector<unsigned char> input = withCappedDigit(data, size);
  capWorkers(input);
  checkParallelDecompress(input.data(), input.size());
}
