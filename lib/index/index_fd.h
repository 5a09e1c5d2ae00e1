// Reading the input of an index through a descriptor, with pread so that
// several threads can read at once and the descriptor's offset stays put.
#ifndef KP_INDEX_FD_H
#define KP_INDEX_FD_H

#include <cstddef>
#include <cstdint>

// Reads up to len bytes at offset; the count (fewer only at the end of the
// file), or -1 on a read error.
long long preadAll(int fd, std::uint64_t offset, unsigned char *buf, std::size_t len);

// The size of a regular file or block device; false for anything else.
bool fdInputSize(int fd, std::uint64_t *size);

// The fetch callback of the stitch for a descriptor held in ctx (an int *).
long long fetchFromFd(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len);

#endif  // KP_INDEX_FD_H
