// Deciding, after a decoding error, whether the last whole piece of output
// before it is written. A reader taking one kChunk piece of input and output
// at a time writes a piece only when the call that fills it succeeds; when
// the error comes right at a piece's end, that depends on where its input
// pieces ended, so the stream is decoded again in that reader's pieces.
#ifndef KPAK2_PIECE_REPLAY_H
#define KPAK2_PIECE_REPLAY_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace kpak2 {

// Whether that reader writes the output piece that ends at byte `produced`
// (a whole number of pieces, not 0) of the stream starting at file offset
// `start` of in, a regular file. Moves in's position.
bool lastPieceWritten(FILE *in, off_t start, std::uint64_t produced);

}  // namespace kpak2

#endif  // KPAK2_PIECE_REPLAY_H
