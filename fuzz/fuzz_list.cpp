// libFuzzer target: kpak2 --list's reading of arbitrary bytes, through the
// command's own code, against the file decoder.
#include <cstddef>
#include <cstdint>

#include "list_check.h"
#include "pooled_default_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  checkList(data, size);
  releaseHeldBackBlocks();
  return 0;
}
