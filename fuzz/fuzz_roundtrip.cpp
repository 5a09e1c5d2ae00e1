// libFuzzer target: compression with fuzzed parameters, windows and flush
// points, followed by decompression and comparison.
#include <cstddef>
#include <cstdint>

#include "roundtrip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkRoundTrip(data, size);
  return 0;
}
