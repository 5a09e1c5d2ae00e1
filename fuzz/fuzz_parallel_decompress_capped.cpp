// libFuzzer target: as fuzz_parallel_decompress, with the stream header's
// block-size digit capped at 3 and, for most inputs, two or three workers
// (see capped_digit.h).
#include <cstddef>
#include <cstdint>

#include "capped_digit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkParallelDecompressCapped(data, size);
  return 0;
}
