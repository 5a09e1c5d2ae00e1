// libFuzzer target: a block's links made from the input, written out by the
// serial and by the interleaved walk, which must agree.
#include <cstddef>
#include <cstdint>

#include "output_walk_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkOutputWalk(data, size);
  return 0;
}
