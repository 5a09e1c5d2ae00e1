// The decompress and test operations: one file, or standard input.
#ifndef KPAK2_DECOMPRESS_H
#define KPAK2_DECOMPRESS_H

#include <cstdio>

#include "kplib.h"
#include "state.h"

namespace kpak2 {

// `name` is null only when standard input is read.
void uncompress(Char *name);
void testf(Char *name);

// True when all data was decompressed (trailing garbage included), False
// when the input does not begin with a compressed stream. Every other
// outcome ends the program.
Bool uncompressStream(FILE *zStream, FILE *stream);
// After the end of a stream: copies the bytes read past it into `unused`,
// closes the reader and returns their count; `where` names a failure.
int keepUnusedAndClose(KPFILE *kpf, char *unused, const char *where);
// True when the input is sound; otherwise the reason has been printed.
Bool testStream(FILE *zStream);

}  // namespace kpak2

#endif  // KPAK2_DECOMPRESS_H
