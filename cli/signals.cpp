// Signal handlers. They may interrupt a stdio call half-way, so they write
// with ErrLine, close the output by descriptor and end with _exit.
#include "signals.h"

#include <pthread.h>

#include <csignal>

#include "errline.h"
#include "failure.h"
#include "progress.h"
#include "state.h"

namespace kpak2 {

namespace {

// The thread that installed the handlers: the one that runs the program and
// may be interrupted half-way through its work.
pthread_t mainThread;
volatile std::sig_atomic_t mainThreadKnown = 0;

// The library's worker threads may be picked to take a signal sent to the
// process. The clean-up must interrupt the main thread instead, so the
// signal is passed on to it; while the main thread's own handler runs, the
// signal is blocked there and dies with the process, as a second interrupt
// always has. pthread_self and pthread_kill are async-signal-safe.
void rememberMainThread() {
  mainThread = pthread_self();
  mainThreadKnown = 1;
}

bool onAnotherThread() {
  return mainThreadKnown != 0 && !pthread_equal(pthread_self(), mainThread);
}

bool passedToMainThread(int sig) {
  if (!onAnotherThread()) return false;
  pthread_kill(mainThread, sig);
  return true;
}

// A crash signal that another process or thread sent (kill, tgkill) rather
// than a fault of this thread's own: it can be passed on like an interrupt.
// A real fault is handled on the thread where it happened.
bool sentByAnotherTask(const siginfo_t *info) {
  return info != nullptr && info->si_code <= 0;
}

void blockHandlersDuring(struct sigaction &action, int flags) {
  // No handler may run inside another one.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = flags;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  blockHandlersDuring(action, flags);
  sigaction(sig, &action, nullptr);
}

void installWithInfo(int sig, void (*handler)(int, siginfo_t *, void *), int flags) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  blockHandlersDuring(action, flags | SA_SIGINFO);
  sigaction(sig, &action, nullptr);
}

void compressionAdvisory() {
  ErrLine()
      .add("\n")
      .add(progName)
      .add(
          ": Caught a SIGSEGV or SIGBUS whilst compressing.\n"
          "\n"
          "   Possible causes are (most likely first):\n"
          "   (1) This computer has unreliable memory or cache hardware\n"
          "       (a surprisingly common problem; try a different machine.)\n"
          "   (2) A bug in the compiler used to create this executable\n"
          "       (unlikely, if you didn't compile kpak2 yourself.)\n"
          "   (3) A real bug in kpak2 -- I hope this should never be the case.\n"
          "   The manual page kpak2(1), section REPORTING BUGS, says more\n"
          "   about (1) and (2).\n"
          "\n"
          "   If you think this is a fault in kpak2, or are not sure about\n"
          "   (1) or (2), please report it to: ")
      .add(kBugAddress)
      .add(
          ".\n"
          "   A useful report gives the version (kpak2 -V), the exact command\n"
          "   line, the operating system and the compiler, and, if it can be\n"
          "   shared, the file that makes kpak2 crash.\n"
          "\n")
      .send();
}

void decompressionAdvisory() {
  ErrLine()
      .add("\n")
      .add(progName)
      .add(
          ": Caught a SIGSEGV or SIGBUS whilst decompressing.\n"
          "\n"
          "   Possible causes are (most likely first):\n"
          "   (1) The compressed data is corrupted, and kpak2's usual checks\n"
          "       failed to detect this.  Try kpak2 -tvv my_file.kp2.\n"
          "   (2) This computer has unreliable memory or cache hardware\n"
          "       (a surprisingly common problem; try a different machine.)\n"
          "   (3) A bug in the compiler used to create this executable\n"
          "       (unlikely, if you didn't compile kpak2 yourself.)\n"
          "   (4) A real bug in kpak2 -- I hope this should never be the case.\n"
          "   The manual page kpak2(1), section REPORTING BUGS, says more\n"
          "   about (2) and (3).\n"
          "\n"
          "   If you think this is a fault in kpak2, or are not sure about\n"
          "   (2) or (3), please report it to: ")
      .add(kBugAddress)
      .add(
          ".\n"
          "   A useful report gives the version (kpak2 -V), the exact command\n"
          "   line, the operating system and the compiler, and, if it can be\n"
          "   shared, the file that makes kpak2 crash.\n"
          "\n")
      .send();
}

}  // namespace

extern "C" void mySignalCatcher(int n) {
  if (passedToMainThread(n)) return;
  progressErase();
  ErrLine().add("\n").add(progName).add(": Control-C or similar caught, quitting.\n").send();
  cleanUpAndFailFromSignal(1);
}

extern "C" void mySIGSEGVorSIGBUScatcher(int n, siginfo_t *info, void *context) {
  (void)context;
  if (sentByAnotherTask(info) && onAnotherThread()) {
    // The handler was reset on entry; the main thread must find it again.
    installWithInfo(n, mySIGSEGVorSIGBUScatcher, SA_RESETHAND);
    passedToMainThread(n);
    return;
  }
  progressErase();
  if (opMode == OP_COMPRESS) {
    compressionAdvisory();
  } else {
    decompressionAdvisory();
  }
  showFileNames();
  if (opMode == OP_COMPRESS) {
    cleanUpAndFailFromSignal(3);
  }
  cadvise();
  cleanUpAndFailFromSignal(2);
}

void installCrashHandlers() {
  // A fault inside the handler itself then ends the process at once.
  rememberMainThread();
  installWithInfo(SIGSEGV, mySIGSEGVorSIGBUScatcher, SA_RESETHAND);
  installWithInfo(SIGBUS, mySIGSEGVorSIGBUScatcher, SA_RESETHAND);
}

void installInterruptHandlers() {
  rememberMainThread();
  install(SIGINT, mySignalCatcher, 0);
  install(SIGTERM, mySignalCatcher, 0);
  install(SIGHUP, mySignalCatcher, 0);
}

}  // namespace kpak2
