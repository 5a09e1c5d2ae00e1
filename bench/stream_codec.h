// Whole-buffer compression and decompression through the stream interface,
// handing the library input and output windows of a fixed size the way a
// streaming caller would.
#ifndef KP2_BENCH_STREAM_CODEC_H
#define KP2_BENCH_STREAM_CODEC_H

#include <cstddef>

#include "counting_alloc.h"

namespace kpbench {

struct Buffer {
  char *data;
  std::size_t capacity;
};

// Compresses in[0..n) into out; the compressed length goes to *written.
// Returns KP_OK, a library error code, or KP_OUTBUFF_FULL when out is too
// small. The library's memory is counted in *mem.
int compressBuffer(const char *in, std::size_t n, int blockSize100k, int workFactor,
                   std::size_t window, Buffer out, std::size_t *written, AllocCounter *mem);

// Decompresses one stream in[0..n) into out; the length produced goes to
// *written. Returns KP_OK, a library error code, KP_OUTBUFF_FULL when the data
// would not fit, KP_UNEXPECTED_EOF when the stream ends early, or
// KP_DATA_ERROR when bytes follow the end of the stream.
int decompressBuffer(const char *in, std::size_t n, int small, std::size_t window, Buffer out,
                     std::size_t *written, AllocCounter *mem);

}  // namespace kpbench

#endif  // KP2_BENCH_STREAM_CODEC_H
