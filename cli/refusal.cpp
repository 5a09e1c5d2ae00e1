// Refusing one file, and the input checks shared by compress and decompress.
#include "refusal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "failure.h"
#include "files.h"

namespace kpak2 {

void refuse() {
  setExit(1);
}

void refuseTerminal(TerminalSide side) {
  // These exact texts, the quotes of the second line included, are part of
  // the program's interface; scripts match them.
  if (side == TerminalSide::kReading) {
    std::fprintf(stderr, "%s: I won't read compressed data from a terminal.\n", progName);
  } else {
    std::fprintf(stderr, "%s: I won't write compressed data to a terminal.\n", progName);
  }
  std::fprintf(stderr, "%s: For help, type: `%s --help'.\n", progName, progName);
}

void printFileBanner() {
  std::fprintf(stderr, "  %s: ", inName);
  pad(inName);
  std::fflush(stderr);
}

void cantOpenInput() {
  std::fprintf(stderr, "%s: Can't open input file %s: %s.\n", progName, inName,
               std::strerror(errno));
}

bool inputFound() {
  if (srcMode == SRC_STDIN_TO_STDOUT || fileExists(inName)) return true;
  cantOpenInput();
  return false;
}

bool inputKindAccepted() {
  if ((srcMode == SRC_FILE_TO_FILE || srcMode == SRC_FILE_TO_STDOUT) && isDirectory(inName)) {
    std::fprintf(stderr, "%s: Input file %s is a directory.\n", progName, inName);
    return false;
  }
  if (srcMode == SRC_FILE_TO_FILE && !forceOverwrite && notAStandardFile(inName)) {
    if (noisy) std::fprintf(stderr, "%s: Input file %s is not a normal file.\n", progName, inName);
    return false;
  }
  return true;
}

}  // namespace kpak2
