// The listing check: kpak2 --list's reading of arbitrary bytes, through the
// descriptor the command reads (an in-memory file) and through a buffer,
// which must agree with each other and with the file decoder: the same code
// when the input is refused, and when it is listed a line per file (with -v
// one per stream, block and trailing bytes) whose figures are the input's.
// Layout of the input: one control byte (bit 0: -v; bits 1 and 2: threads
// - 1), then the file.
#ifndef KP2_FUZZ_LIST_CHECK_H
#define KP2_FUZZ_LIST_CHECK_H

#include <cstddef>

constexpr std::size_t kListControlBytes = 1;

void checkList(const unsigned char *data, std::size_t size);

#endif  // KP2_FUZZ_LIST_CHECK_H
