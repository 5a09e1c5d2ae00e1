// Entry of kpak2: start-up, the argument list, the modes and the dispatch
// of every file name (or standard input) to its operation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress.h"
#include "decompress.h"
#include "failure.h"
#include "files.h"
#include "list.h"
#include "options.h"
#include "signals.h"
#include "state.h"

namespace kpak2 {
namespace {

// Kept at namespace scope so the list stays reachable until the very end.
Cell *argList = nullptr;

// progName points into progNameReally, just past the last slash, so that buffer must outlive every
// message. "/usr/bin/kpak2" yields "kpak2".
void setProgName(const Char *argv0) {
  copyFileName(progNameReally, argv0);
  progName = progNameReally;
  for (Char *tmp = progNameReally; *tmp != '\0'; tmp++) {
    if (*tmp == '/') progName = tmp + 1;
  }
}

void buildArgList(int argc, char *argv[]) {
  // Flags from the environment enter the list first, so those on the command line are read after
  // them.
  addFlagsFromEnvVar(&argList, "KPAK2");
  addFlagsFromEnvVar(&argList, "KPAK");
  for (int i = 1; i <= argc - 1; i++) argList = snocString(argList, argv[i]);
}

template <typename Op>
void runOnEveryInput(Op op) {
  if (srcMode == SRC_STDIN_TO_STDOUT) {
    // A null name tells the operation to use the standard streams; such a run leaves
    // numFilesProcessed alone.
    op(nullptr);
    return;
  }
  forEachFileName(argList, [op](Char *name) {
    // Counted before the call because op may end the program, and the warning about unprocessed
    // files must not include the current one.
    numFilesProcessed = numFilesProcessed + 1;
    op(name);
  });
}

void listEveryFile() {
  ListRun run;
  listStart();
  runOnEveryInput([&run](Char *name) { listFile(&run, name); });
  listFinish(run);
}

void dispatch() {
  if (opMode == OP_LIST) {
    listEveryFile();
  } else if (opMode == OP_COMPRESS) {
    runOnEveryInput(compress);
  } else if (opMode == OP_DECOMPRESS) {
    unzFailsExist = False;
    runOnEveryInput(uncompress);
    // Checked only after the loop, so the status covers all the inputs handled.
    if (unzFailsExist) {
      setExit(2);
      std::exit(exitValue);
    }
  } else {
    testFailsExist = False;
    runOnEveryInput(testf);
    if (testFailsExist && noisy) {
      std::fprintf(stderr,
                   "\n"
                   "You can use the `kpak2recover' program to attempt to recover\n"
                   "data from undamaged sections of corrupted files.\n\n");
      setExit(2);
      std::exit(exitValue);
    }
  }
}

}  // namespace
}  // namespace kpak2

int main(int argc, char *argv[]) {
  using namespace kpak2;

  initProgramState();
  installCrashHandlers();

  copyFileName(inName, "(none)");
  copyFileName(outName, "(none)");
  // argv[0] may be absent when argc is 0.
  setProgName(argc > 0 ? argv[0] : "kpak2");

  buildArgList(argc, argv);
  countFileNames(argList);
  chooseDefaultModes();
  applyShortFlags(argList);
  applyLongOptions(argList);
  finishOptions(argList);

  // Comes after the options, which can still change srcMode. Only a file-to-file run has an output
  // that the clean-up may remove.
  if (srcMode == SRC_FILE_TO_FILE) installInterruptHandlers();

  dispatch();

  freeArgList(argList);
  argList = nullptr;
  // Files may have raised exitValue without ending the run, so it is returned instead of 0.
  return exitValue;
}
