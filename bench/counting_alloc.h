// Allocation hooks for a kp_stream that account for every byte the library
// obtains: the bytes held now, the most ever held at once and the number of
// requests.
#ifndef KP2_BENCH_COUNTING_ALLOC_H
#define KP2_BENCH_COUNTING_ALLOC_H

#include <cstddef>

#include "kplib.h"

namespace kpbench {

struct AllocCounter {
  std::size_t current = 0;
  std::size_t peak = 0;
  std::size_t requests = 0;
};

// Points the stream's hooks at the counting allocator; counts go to *counter,
// which must outlive the stream.
void installCountingHooks(kp_stream *strm, AllocCounter *counter);

}  // namespace kpbench

#endif  // KP2_BENCH_COUNTING_ALLOC_H
