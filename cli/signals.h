// The handlers for crashes and for interrupting signals.
#ifndef KPAK2_SIGNALS_H
#define KPAK2_SIGNALS_H

#include <csignal>

namespace kpak2 {

// SIGSEGV and SIGBUS, in every mode.
void installCrashHandlers();
// SIGINT, SIGTERM and SIGHUP, only when files are converted to files.
void installInterruptHandlers();

extern "C" void mySignalCatcher(int n);
extern "C" void mySIGSEGVorSIGBUScatcher(int n, siginfo_t *info, void *context);

}  // namespace kpak2

#endif  // KPAK2_SIGNALS_H
