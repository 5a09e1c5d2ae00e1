// The compressed input of a decompression, read ahead of the decoder in large
// pieces. Every end and failure of the input reaches the decoder where reading
// kChunk bytes at a time, and only once the last piece is used up, would meet
// it, so that what is decoded and written before it stays the same.
#ifndef KPAK2_READ_AHEAD_H
#define KPAK2_READ_AHEAD_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace kpak2 {

struct ReadAhead {
  enum class End { kNone, kEof, kIoError };

  FILE *in = nullptr;
  char *buf = nullptr;
  std::size_t cap = 0;
  std::size_t pos = 0;  // the bytes buf[pos, len) are not yet decoded
  std::size_t len = 0;
  off_t base = 0;        // the file offset of buf[0], when reading ahead
  End end = End::kNone;  // what the next piece after buf[len) would meet
  // Only a regular file is read ahead: from a pipe or a terminal a piece is
  // read once the last is used up, so that output keeps pace with input.
  // The first reads ahead up to cap bytes, the second only a piece.
  bool ahead = false;
  bool filled = false;  // the first read ahead is done
};

// Starts reading from in into buf (cap bytes, at least kChunk), after the
// first `have` bytes, which are already in buf; ahead only if `ahead` and in
// is a regular file.
void readAheadStart(ReadAhead *r, FILE *in, char *buf, std::size_t cap, std::size_t have,
                    bool ahead);

// Reads more once little is left (from a regular file) or nothing is (from
// anything else). The bytes not yet decoded move to the front of buf.
void readAheadTopUp(ReadAhead *r);

// Whether the input is over: nothing left in buf and nothing more to come.
bool readAheadAtEnd(ReadAhead *r);

}  // namespace kpak2

#endif  // KPAK2_READ_AHEAD_H
