// Writes a crafted stream (crafted_stream.h) to standard output and the bit
// offsets of the markers planted in its coded data, one a line, to standard
// error: fixtures for the Python package's tests.
// Usage: kp2_write_crafted SHIFT BLOCKS SEED
#include <cstdio>
#include <cstdlib>

#include "crafted_stream.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kp2_write_crafted SHIFT BLOCKS SEED\n");
    return 2;
  }
  int shift = std::atoi(argv[1]);
  int blocks = std::atoi(argv[2]);
  if (shift < 0 || shift > 7 || blocks < 1) {
    std::fprintf(stderr, "kp2_write_crafted: SHIFT is 0 to 7, BLOCKS at least 1\n");
    return 2;
  }
  auto seed = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  ptest::CraftedStream cs = ptest::craftStream(shift, blocks, seed);
  for (std::uint64_t bit : cs.fakeMarkers)
    std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(bit));
  return std::fwrite(cs.bytes.data(), 1, cs.bytes.size(), stdout) == cs.bytes.size() ? 0 : 1;
}
