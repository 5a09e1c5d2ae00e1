/*
 * Prints each failure on the session's log and then throws RecoveryFailed through giveUp. The
 * reporters never return, so callers need no code after them, and unwinding runs the destructors
 * that close open files.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void warnIncomplete(const RecoverSession &s) {
  std::fprintf(s.log, "%s: warning: output file(s) may be incomplete.\n", s.progName.c_str());
}

// Both I/O reporters name the input, then give the system's reason the way
// perror would, but on the session's message stream.
[[noreturn]] void ioError(const RecoverSession &s) {
  // Saved before the first fprintf, which may change errno. Callers must likewise arrive with
  // errno as the failed call left it.
  int saved = errno;
  std::fprintf(s.log, "%s: I/O error reading `%s', possible reason follows.\n", s.progName.c_str(),
               s.inFileName.c_str());
  std::fprintf(s.log, "%s: %s\n", s.progName.c_str(), std::strerror(saved));
  warnIncomplete(s);
  giveUp();
}

}  // namespace

void giveUp() {
  throw RecoveryFailed{};
}

void readError(const RecoverSession &s) {
  ioError(s);
}

void writeError(const RecoverSession &s) {
  ioError(s);
}

void mallocFail(const RecoverSession &s, std::size_t bytes) {
  std::fprintf(s.log, "%s: malloc failed on request for %d bytes.\n", s.progName.c_str(),
               static_cast<int>(bytes));
  warnIncomplete(s);
  giveUp();
}

// Prints no warning about incomplete output: the first pass calls this while filling its tables,
// before runRecovery starts writing blocks.
void tooManyBlocks(const RecoverSession &s, Int32 max) {
  std::fprintf(s.log, "%s: `%s' appears to contain more than %d blocks\n", s.progName.c_str(),
               s.inFileName.c_str(), static_cast<int>(max));
  std::fprintf(s.log, "%s: and cannot be handled.  To fix, increase\n", s.progName.c_str());
  std::fprintf(s.log, "%s: KP_MAX_HANDLED_BLOCKS in kpak2recover, and recompile.\n",
               s.progName.c_str());
  giveUp();
}
