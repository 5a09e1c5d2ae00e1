// libFuzzer target: decompression of arbitrary bytes with one thread and with
// several, which must agree on everything the caller sees.
#include <cstddef>
#include <cstdint>

#include "parallel_decompress_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkParallelDecompress(data, size);
  return 0;
}
