// libFuzzer target: decompression of arbitrary bytes through the stream
// interface, fast against small mode, under counting allocation hooks.
#include <cstddef>
#include <cstdint>

#include "decompress_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkDecompress(data, size);
  return 0;
}
