// The block-index checks.
//
// checkIndexRead: the index built from the input agrees with the file
// decoder (the same code when it fails; the same size, and range reads with
// the same bytes, when it does not), and its saved form loads back into the
// same index. Layout of the input: two control bytes, then the file.
//   0: threads of the build and the reads, 1 + value % 4
//   1: seed of the ranges read
//
// checkIndexLoad: a saved form loaded from arbitrary bytes against an
// arbitrary file is refused with a data error, or gives an index whose every
// block read either fails or yields the file decoder's bytes; the memory it
// holds is bounded by the form's length. Layout of the input: two bytes of
// form length (little-endian, cut to what follows), a byte of flags, the
// form, then the file. Flag bit 0 writes the form's own checksum, bit 1 the
// checksums of the file's head and tail into the form before it is loaded,
// so that mutated forms reach the parsing of their counts.
#ifndef KP2_FUZZ_INDEX_CHECK_H
#define KP2_FUZZ_INDEX_CHECK_H

#include <cstddef>

constexpr std::size_t kIndexReadControlBytes = 2;
constexpr std::size_t kIndexLoadControlBytes = 3;

void checkIndexRead(const unsigned char *data, std::size_t size);
void checkIndexLoad(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_INDEX_CHECK_H
