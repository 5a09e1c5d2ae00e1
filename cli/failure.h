// Ending the program on trouble: the exit value, the diagnoses and the one
// clean-up routine that removes a half-written output when that is safe.
#ifndef KPAK2_FAILURE_H
#define KPAK2_FAILURE_H

#include "state.h"

namespace kpak2 {

// Where reports of internal faults go.
inline constexpr const char *kBugAddress = "kp2-maintainers@users.invalid";

void setExit(Int32 v);
void showFileNames();
void cadvise();

[[noreturn]] void cleanUpAndFail(Int32 ec);
// The same clean-up for use inside a signal handler: no stdio, no
// allocation, and the process ends with _exit.
[[noreturn]] void cleanUpAndFailFromSignal(Int32 ec);

[[noreturn]] void panic(const Char *s);
[[noreturn]] void crcError();
[[noreturn]] void compressedStreamEOF();
[[noreturn]] void ioError();
[[noreturn]] void outOfMemory();
[[noreturn]] void configError();

}  // namespace kpak2

#endif  // KPAK2_FAILURE_H
