// Decoding a stream again as the piece-at-a-time reader did, for the one
// output piece whose fate the large reads and writes leave open.
#include "piece_replay.h"

#include <cerrno>
#include <cstring>

#include "chunk.h"
#include "kplib.h"
#include "state.h"

namespace kpak2 {

namespace {

// The reader's input pieces end at multiples of kChunk in the file: the first
// of a stream is what was left of the piece the last stream ended in.
bool nextPiece(FILE *in, off_t *at, kp_stream *strm, char *piece) {
  std::size_t want = kChunk - std::size_t(*at % kChunk);
  std::size_t n = std::fread(piece, 1, want, in);
  if (std::ferror(in)) return false;
  *at += off_t(n);
  strm->next_in = piece;
  strm->avail_in = unsigned(n);
  return true;
}

}  // namespace

bool lastPieceWritten(FILE *in, off_t start, std::uint64_t produced) {
  int savedErrno = errno;
  bool written = false;
  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  if (fseeko(in, start, SEEK_SET) != 0 ||
      KP2_kpDecompressInitMT(&strm, 0, smallMode, numThreads) != KP_OK) {
    errno = savedErrno;
    return false;
  }
  char piece[kChunk];
  char out[kChunk];
  off_t at = start;
  std::uint64_t done = 0;
  bool more = true;
  while (more && done < produced) {
    strm.next_out = out;
    strm.avail_out = kChunk;
    int ret = KP_OK;
    while (strm.avail_out > 0) {
      if (strm.avail_in == 0 && !nextPiece(in, &at, &strm, piece)) break;
      unsigned inBefore = strm.avail_in;
      unsigned outBefore = strm.avail_out;
      ret = KP2_kpDecompress(&strm);
      if (ret != KP_OK) break;
      // Out of input with room left: the reader meets the end of the file.
      if (strm.avail_in == 0 && inBefore == 0 && strm.avail_out == outBefore) break;
    }
    more = ret == KP_OK && strm.avail_out == 0;
    if (more) done += kChunk;
  }
  written = done >= produced;
  KP2_kpDecompressEnd(&strm);
  errno = savedErrno;
  return written;
}

}  // namespace kpak2
