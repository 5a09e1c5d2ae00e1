// libFuzzer target: links made as the decoder makes them, written out by the
// decoder's walk, the two-pass walk and the serial walk, which must agree.
#include <cstddef>
#include <cstdint>

#include "decoder_walk_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkDecoderWalk(data, size);
  return 0;
}
