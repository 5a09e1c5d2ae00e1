// Valid streams whose coded data contain both 48-bit markers, as a complete
// fake block with a correct CRC followed by a complete fake end of stream.
#ifndef KP2_TESTS_PARALLEL_CRAFTED_STREAM_H
#define KP2_TESTS_PARALLEL_CRAFTED_STREAM_H

#include <cstdint>
#include <vector>

namespace ptest {

struct CraftedStream {
  std::vector<unsigned char> bytes;        // the whole stream
  std::vector<unsigned char> embedded;     // the stream whose body sits inside the data
  std::vector<std::uint64_t> fakeMarkers;  // bit offsets of the markers inside data
};

// shift (0 to 7) moves the embedded bits against the byte grid; blocks is the
// number of crafted blocks (each with its own embedded copy).
CraftedStream craftStream(int shift, int blocks, std::uint32_t seed);

}  // namespace ptest

#endif  // KP2_TESTS_PARALLEL_CRAFTED_STREAM_H
