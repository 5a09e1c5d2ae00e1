// The program-wide variables and their initial values.
#include "state.h"

#include <atomic>

namespace kpak2 {

Int32 opMode = OP_COMPRESS;
Bool listRequested = False;
const Char *modeFlagGiven = nullptr;
Int32 srcMode = SRC_STDIN_TO_STDOUT;
Int32 verbosity = 0;
Bool noisy = True;
Bool keepInputFiles = False;
Bool forceOverwrite = False;
Bool smallMode = False;
Int32 blockSize100k = 9;
Int32 workFactor = 30;
Int32 numThreads = 0;

volatile std::sig_atomic_t deleteOutputOnInterrupt = False;
volatile std::sig_atomic_t numFilesProcessed = 0;
volatile std::sig_atomic_t exitValue = 0;

Bool testFailsExist = False;
Bool unzFailsExist = False;
Int32 numFileNames = 0;
Int32 longestFileName = 7;

Char inName[FILE_NAME_BUF];
Char outName[FILE_NAME_BUF];
Char tmpName[FILE_NAME_BUF];
Char progNameReally[FILE_NAME_BUF];
Char *progName = progNameReally;

FILE *outputHandleJustInCase = nullptr;
volatile std::sig_atomic_t outputFdJustInCase = -1;

struct stat fileMetaInfo;

void initProgramState() {
  outputHandleJustInCase = nullptr;
  outputFdJustInCase = -1;
  listRequested = False;
  modeFlagGiven = nullptr;
  smallMode = False;
  keepInputFiles = False;
  forceOverwrite = False;
  noisy = True;
  verbosity = 0;
  blockSize100k = 9;
  testFailsExist = False;
  unzFailsExist = False;
  numFileNames = 0;
  numFilesProcessed = 0;
  workFactor = 30;
  numThreads = 0;
  deleteOutputOnInterrupt = False;
  exitValue = 0;
}

void setOutputHandleJustInCase(FILE *f) {
  // The descriptor is published before the stream and withdrawn after it,
  // so a handler never closes a descriptor that is no longer ours.
  if (f != nullptr) {
    outputFdJustInCase = fileno(f);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    outputHandleJustInCase = f;
  } else {
    outputHandleJustInCase = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    outputFdJustInCase = -1;
  }
}

void setDeleteOutputOnInterrupt(Bool on) {
  // The names a handler prints and removes must be complete before it can
  // see the flag.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  deleteOutputOnInterrupt = on;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace kpak2
