// libFuzzer target: the block index built from arbitrary bytes, its range reads and its
// saved form against the file decoder.
#include <cstddef>
#include <cstdint>

#include "index_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkIndexRead(data, size);
  return 0;
}
