// Refusing one file and going on with the next, and the checks on the named
// input that compress and decompress share. Each check prints its own
// message when it refuses.
#ifndef KPAK2_REFUSAL_H
#define KPAK2_REFUSAL_H

#include "state.h"

namespace kpak2 {

// Marks the run as having refused a file; the next file is still worked on.
void refuse();

// The message for standard input or output being a terminal.
enum class TerminalSide { kReading, kWriting };
void refuseTerminal(TerminalSide side);

// Prints "  name: ", padded to the longest name, before a file's result.
void printFileBanner();

// "Can't open input file NAME: REASON." from errno.
void cantOpenInput();
// False when inName cannot be opened (not checked for standard input).
bool inputFound();
// False when the named input is a directory, or, for a file-to-file run
// without -f, anything but a regular file.
bool inputKindAccepted();

}  // namespace kpak2

#endif  // KPAK2_REFUSAL_H
