// The status line of -v on a terminal: percentage (when the input size is
// known), bytes in and out, speed and time left, rewritten in place while a
// file is worked on. It is driven by the main thread between library calls
// and is shown only at verbosity 1 with standard error a terminal; in every
// other case these calls write nothing and leave errno alone.
#ifndef KPAK2_PROGRESS_H
#define KPAK2_PROGRESS_H

#include <cstdio>

#include "state.h"

namespace kpak2 {

// Starts the line for the current file, after its "  name: " prefix has
// been printed. `input` is what is read (a regular file gives the size for
// the percentage); `compressed` is the compressed side, input or output,
// whose bytes are counted from its file position or size when it is a
// regular file.
void progressStart(FILE *input, FILE *compressed, bool compressing);

// Counts `n` more uncompressed bytes; redraws at most four times a second.
void progressAdvance(int n);

// Takes the line off the screen and leaves the "  name: " prefix as it was,
// so that the usual text follows, and stops it for the current file.
// Async-signal-safe; writes nothing when no line is shown.
void progressErase();

}  // namespace kpak2

#endif  // KPAK2_PROGRESS_H
