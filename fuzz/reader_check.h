// The file-reader check: the fuzz bytes as a FILE, read stream after stream
// with the unused bytes handed from one reader to the next, as the
// command-line program reads a file of concatenated streams.
#ifndef KP2_FUZZ_READER_CHECK_H
#define KP2_FUZZ_READER_CHECK_H

#include <cstddef>

// Layout of the input: three control bytes, then the file's contents.
//   0: lengths of the read calls (see WindowCuts)
//   1: bit 0: small mode
//   2: seed of the read lengths
constexpr std::size_t kReaderControlBytes = 3;

void checkReader(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_READER_CHECK_H
