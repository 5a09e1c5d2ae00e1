// The compress operation: one file, or standard input to standard output.
#ifndef KPAK2_COMPRESS_H
#define KPAK2_COMPRESS_H

#include <cstdio>

#include "state.h"

namespace kpak2 {

// `name` is null only when standard input is compressed.
void compress(Char *name);
// Compresses all of `stream` into `zStream` and closes both (standard
// output is flushed, not closed). Returns only on success.
void compressStream(FILE *stream, FILE *zStream);

}  // namespace kpak2

#endif  // KPAK2_COMPRESS_H
