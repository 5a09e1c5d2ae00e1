// libFuzzer target: the compressed-file reader over a FILE holding the fuzz
// bytes, following concatenated streams through the unused bytes.
#include <cstddef>
#include <cstdint>

#include "pooled_default_hooks.h"
#include "reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkReader(data, size);
  releaseHeldBackBlocks();
  return 0;
}
