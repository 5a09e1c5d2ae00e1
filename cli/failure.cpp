// Failure routines. The parts that the signal handlers share are written
// with ErrLine and plain system calls only.
#include "failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "errline.h"
#include "progress.h"

namespace kpak2 {

// Turns a failure into a message, a clean-up of the output and an exit status: 1 for I/O or memory
// trouble, 2 for damaged compressed data, 3 for internal or configuration errors. The diagnosing
// routines print first and, except configError, end in cleanUpAndFail. Its signal variant shares
// the helpers but closes the raw descriptor instead of the stream. The exit value only ever rises,
// so a 2 from an earlier file survives a later 1.
void setExit(Int32 v) {
  if (v > exitValue) exitValue = v;
}

void showFileNames() {
  if (noisy) {
    ErrLine()
        .add("\tInput file = ")
        .add(inName)
        .add(", output file = ")
        .add(outName)
        .add("\n")
        .send();
  }
}

void cadvise() {
  if (noisy) {
    ErrLine()
        .add(
            "\nIt is possible that the compressed file(s) have become corrupted.\n"
            "You can use the -tvv option to test integrity of such files.\n\n"
            "You can use the `kpak2recover' program to attempt to recover\n"
            "data from undamaged sections of corrupted files.\n\n")
        .send();
  }
}

namespace {

// A second interrupt must not start a second clean-up half-way through the
// first one.
void blockInterrupts() {
  // The old mask is not saved, because the only caller ends the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// All three conditions must hold before outName may be unlinked: a named output is in use, the run
// is not a test, and the output has been marked as removable.
bool outputMayBeRemoved() {
  return srcMode == SRC_FILE_TO_FILE && opMode != OP_TEST && deleteOutputOnInterrupt;
}

// A handler may have interrupted stdio in the middle of an update, so there only the descriptor is
// closed and buffered bytes are dropped. That costs nothing, since the file is about to be
// unlinked. A negative descriptor or a null handle means there is nothing to close.
void closeOutput(bool fromSignal) {
  if (fromSignal) {
    int fd = outputFdJustInCase;
    if (fd >= 0) close(fd);
  } else if (outputHandleJustInCase != nullptr) {
    FILE *f = outputHandleJustInCase;
    // The record is cleared before fclose, so no later clean-up can pick up a stream that is
    // already being freed.
    setOutputHandleJustInCase(nullptr);
    std::fclose(f);
  }
}

// An output is never removed once its input has gone, so that at least one
// copy of the data survives.
void removeOutputIfSafe(bool fromSignal) {
  struct stat statBuf;
  // Any stat failure counts as a missing input, a denied directory search included, so doubt leads
  // to keeping the output.
  if (stat(inName, &statBuf) == 0) {
    if (noisy) {
      ErrLine()
          .add(progName)
          .add(": Deleting output file ")
          .add(outName)
          .add(", if it exists.\n")
          .send();
    }
    closeOutput(fromSignal);
    // A failed unlink only warns; the program is already ending and keeps its exit status.
    if (unlink(outName) != 0) {
      ErrLine()
          .add(progName)
          .add(": WARNING: deletion of output file (apparently) failed.\n")
          .send();
    }
  } else {
    ErrLine()
        .add(progName)
        .add(": WARNING: deletion of output file suppressed\n")
        .add(progName)
        .add(":    since input file no longer exists.  Output file\n")
        .add(progName)
        .add(":    `")
        .add(outName)
        .add("' may be incomplete.\n")
        .add(progName)
        .add(":    I suggest doing an integrity test (kpak2 -tv) of it.\n")
        .send();
  }
}

void warnUnprocessedFiles() {
  // A file is counted when its turn starts, so a failure in file 2 of 5 reports 5 specified and 3
  // not processed.
  if (noisy && numFileNames > 0 && numFilesProcessed < numFileNames) {
    ErrLine()
        .add(progName)
        .add(": WARNING: some files have not been processed:\n")
        .add(progName)
        .add(":    ")
        .addInt(numFileNames)
        .add(" specified on command line, ")
        .addInt(numFileNames - numFilesProcessed)
        .add(" not processed yet.\n\n")
        .send();
  }
}

}  // namespace

// Interrupts are blocked before the output is touched. The status passed to exit is exitValue, not
// ec, because an earlier and higher value must win.
void cleanUpAndFail(Int32 ec) {
  blockInterrupts();
  if (outputMayBeRemoved()) removeOutputIfSafe(false);
  warnUnprocessedFiles();
  setExit(ec);
  std::exit(exitValue);
}

void cleanUpAndFailFromSignal(Int32 ec) {
  if (outputMayBeRemoved()) removeOutputIfSafe(true);
  warnUnprocessedFiles();
  setExit(ec);
  // Unlike std::exit, _exit runs no atexit handlers and flushes no stdio buffers, neither of which
  // is allowed inside a signal handler.
  _exit(exitValue);
}

void panic(const Char *s) {
  progressErase();
  std::fprintf(stderr,
               "\n%s: PANIC -- internal consistency error:\n"
               "\t%s\n"
               "\tThis is a BUG.  Please report it to me at:\n"
               "\t%s\n",
               progName, s, kBugAddress);
  // stderr is unbuffered, so the text above and the direct write made by showFileNames appear in
  // this order.
  showFileNames();
  cleanUpAndFail(3);
}

void crcError() {
  progressErase();
  std::fprintf(stderr, "\n%s: Data integrity error when decompressing.\n", progName);
  showFileNames();
  cadvise();
  cleanUpAndFail(2);
}

void compressedStreamEOF() {
  progressErase();
  if (noisy) {
    // The message itself may change errno, and perror must still print the reason held before it.
    int savedErrno = errno;
    std::fprintf(stderr,
                 "\n%s: Compressed file ends unexpectedly;\n\t"
                 "perhaps it is corrupted?  *Possible* reason follows.\n",
                 progName);
    errno = savedErrno;
    std::perror(progName);
    showFileNames();
    cadvise();
  }
  // Quiet runs skip the message but still clean up and end with status 2.
  cleanUpAndFail(2);
}

void ioError() {
  progressErase();
  int savedErrno = errno;
  std::fprintf(stderr, "\n%s: I/O or other error, bailing out.  Possible reason follows.\n",
               progName);
  errno = savedErrno;
  std::perror(progName);
  showFileNames();
  cleanUpAndFail(1);
}

void outOfMemory() {
  progressErase();
  std::fprintf(stderr, "\n%s: couldn't allocate enough memory\n", progName);
  showFileNames();
  cleanUpAndFail(1);
}

void configError() {
  progressErase();
  std::fprintf(stderr,
               "kpak2: I'm not configured correctly for this platform!\n"
               "\tI require Int32, Int16 and Char to have sizes\n"
               "\tof 4, 2 and 1 bytes to run properly, and they don't.\n"
               "\tProbably you can fix this by defining them correctly,\n"
               "\tand recompiling.  Bye!\n");
  // Exits without cleanUpAndFail, so no output is removed and no count of unprocessed files is
  // printed.
  setExit(3);
  std::exit(exitValue);
}

}  // namespace kpak2
