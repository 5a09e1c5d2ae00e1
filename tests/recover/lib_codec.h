// Compressing and decompressing whole buffers through the library's stream
// calls, to make real inputs for the recovery tool and to check its outputs.
#ifndef KP2_TESTS_RECOVER_LIB_CODEC_H
#define KP2_TESTS_RECOVER_LIB_CODEC_H

#include <string>

#include "support/corpus.h"

// One complete stream of data with the given block-size digit (1 to 9).
std::string compressStream(const std::string &data, int blockSize100k);

struct Decoded {
  int status;        // KP_STREAM_END when the stream checked out
  std::string data;  // what came out before the end or the error
  std::size_t left;  // input bytes after the end of the stream
};

// Decodes the one stream at the start of compressed.
Decoded decompressStream(const std::string &compressed);

using kp2test::corpusFile;

#endif  // KP2_TESTS_RECOVER_LIB_CODEC_H
