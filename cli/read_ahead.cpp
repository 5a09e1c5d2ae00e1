// Reading the compressed input ahead of the decoder, one kChunk piece after
// another, each read as the one-piece-at-a-time reader would read it.
#include "read_ahead.h"

#include <algorithm>
#include <cstring>

#include "chunk.h"
#include "files.h"

namespace kpak2 {

namespace {

// From a regular file, reading resumes once fewer bytes than this are left.
constexpr std::size_t kTopUpBelow = 2000000;
// The first read of a regular file stops at this many bytes: enough blocks to
// keep every worker busy, and the decoder starts the sooner; the rest is read
// while they work.
constexpr std::size_t kFirstFill = 3000000;

// The next `pieces` pieces, in one read: nothing at the end of the input; a
// failed read keeps the whole pieces before the failure and no byte of the
// piece it cuts, as a reader that fails hands on nothing of that piece.
void readPieces(ReadAhead *r, std::size_t pieces) {
  if (std::ferror(r->in)) {
    r->end = ReadAhead::End::kIoError;
    return;
  }
  if (myfeof(r->in)) {
    r->end = ReadAhead::End::kEof;
    return;
  }
  std::size_t n = std::fread(r->buf + r->len, 1, pieces * kChunk, r->in);
  if (std::ferror(r->in)) {
    r->len += n / kChunk * kChunk;
    r->end = ReadAhead::End::kIoError;
    return;
  }
  r->len += n;
}

}  // namespace

void readAheadStart(ReadAhead *r, FILE *in, char *buf, std::size_t cap, std::size_t have,
                    bool ahead) {
  r->in = in;
  r->buf = buf;
  r->cap = cap;
  r->pos = 0;
  r->len = have;
  r->end = ReadAhead::End::kNone;
  r->filled = false;
  r->ahead = ahead && isRegularFile(in);
  off_t at = r->ahead ? ftello(in) : -1;
  if (at < off_t(have)) r->ahead = false;
  r->base = r->ahead ? at - off_t(have) : 0;
}

void readAheadTopUp(ReadAhead *r) {
  std::size_t left = r->len - r->pos;
  if (r->end != ReadAhead::End::kNone || left >= (r->ahead ? kTopUpBelow : 1)) return;
  std::memmove(r->buf, r->buf + r->pos, left);
  std::size_t cap = !r->filled && r->cap > kFirstFill ? kFirstFill : r->cap;
  r->filled = true;
  r->base += off_t(r->pos);
  r->pos = 0;
  r->len = left;
  // Reading ahead, all the pieces that fit go in one read; a short one (the
  // end of the file) leaves the next look to find the end.
  do {
    readPieces(r, r->ahead ? std::max<std::size_t>(1, (cap - r->len) / kChunk) : 1);
  } while (r->ahead && r->end == ReadAhead::End::kNone && r->len + kChunk <= cap);
}

bool readAheadAtEnd(ReadAhead *r) {
  if (r->pos < r->len) return false;
  // A failed piece ends the input as a failing look for its next byte does.
  if (r->end != ReadAhead::End::kNone) return true;
  return myfeof(r->in);
}

}  // namespace kpak2
