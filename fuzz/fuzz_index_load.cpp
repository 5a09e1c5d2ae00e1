// libFuzzer target: the block index's saved form loaded from arbitrary bytes against an
// arbitrary file, and every block read through it.
#include <cstddef>
#include <cstdint>

#include "index_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkIndexLoad(data, size);
  return 0;
}
