// The library's compressed-file handles, opened with the program's
// settings: block size, verbosity, work factor, small mode, thread count.
#ifndef KPAK2_LIBRARY_OPEN_H
#define KPAK2_LIBRARY_OPEN_H

#include <cstdio>

#include "kplib.h"

namespace kpak2 {

KPFILE *openCompressedWriter(int *kperr, FILE *zStream);
KPFILE *openCompressedReader(int *kperr, FILE *zStream, void *unused, int nUnused);

}  // namespace kpak2

#endif  // KPAK2_LIBRARY_OPEN_H
