// What the file decoder makes of a whole input, through the stream interface:
// streams one after another, bytes after a complete stream that begin no
// stream accepted, as the command-line program reads a file.
#ifndef KP2_FUZZ_FILE_DECODE_H
#define KP2_FUZZ_FILE_DECODE_H

#include <cstddef>
#include <vector>

struct FileDecode {
  int code = 0;         // KP_OK, or the code of the first failure
  bool capped = false;  // the output reached the cap: code and size unknown
  std::vector<unsigned char> out;
};

FileDecode decodeFile(const unsigned char *data, std::size_t size, std::size_t outCap);

#endif  // KP2_FUZZ_FILE_DECODE_H
