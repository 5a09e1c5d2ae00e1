// Testing a file: every stream is decoded and checked, nothing is written.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decompress.h"
#include "failure.h"
#include "files.h"
#include "kplib.h"
#include "library_open.h"
#include "progress.h"

namespace kpak2 {

namespace {

// testf checks one input by decoding it to the end and discarding the result. It records the
// names, refuses input it can't use, then hands the open stream to testStream, which loops over
// concatenated streams and carries leftover bytes from one reader to the next. A failure goes
// through reportTestFailure, whose verdict testStream passes back. Refused input calls setExit(1),
// while a failed test raises testFailsExist.
constexpr int kChunk = 5000;

void refuse() {
  setExit(1);
}

// Opens the input for the current mode. Null: refused, message printed.
FILE *openTestInput() {
  switch (srcMode) {
    case SRC_STDIN_TO_STDOUT:
      if (isatty(fileno(stdin))) {
        std::fprintf(stderr, "%s: I won't read compressed data from a terminal.\n", progName);
        std::fprintf(stderr, "%s: For help, type: `%s --help'.\n", progName, progName);
        return nullptr;
      }
      return stdin;
    case SRC_FILE_TO_STDOUT:
    case SRC_FILE_TO_FILE: {
      FILE *f = std::fopen(inName, "rb");
      if (f == nullptr) {
        std::fprintf(stderr, "%s: Can't open input file %s:%s.\n", progName, inName,
                     std::strerror(errno));
      }
      return f;
    }
    default:
      panic("testf: bad srcMode");
  }
}

// Reports why a test failed; returns the verdict (trailing garbage after a
// complete stream still passes).
Bool reportTestFailure(FILE *zStream, int kperr, int streamNo) {
  progressErase();
  // With verbosity 1 or more testf has already printed the name, so the prefix is added only at 0.
  if (verbosity == 0) std::fprintf(stderr, "%s: %s: ", progName, inName);
  switch (kperr) {
    case KP_CONFIG_ERROR:
      configError();
    case KP_IO_ERROR:
      ioError();
    case KP_DATA_ERROR:
      std::fprintf(stderr, "data integrity (CRC) error in data\n");
      break;
    case KP_MEM_ERROR:
      outOfMemory();
    case KP_UNEXPECTED_EOF:
      std::fprintf(stderr, "file ends unexpectedly\n");
      break;
    case KP_DATA_ERROR_MAGIC:
      // streamNo counts the readers opened so far. At 1 the very first stream has a bad header, so
      // the file fails; at 2 or more a whole stream came before, so the rest is ignored and the
      // file passes.
      if (streamNo == 1) {
        std::fprintf(stderr, "bad magic number (file not created by kpak2)\n");
        break;
      }
      if (noisy) std::fprintf(stderr, "trailing garbage after EOF ignored\n");
      if (zStream != stdin) std::fclose(zStream);
      return True;
    default:
      panic("test:unexpected error");
  }
  // The next file is tested, so this one is not left open.
  if (zStream != stdin) std::fclose(zStream);
  return False;
}

}  // namespace

Bool testStream(FILE *zStream) {
  char obuf[kChunk];
  char unused[kChunk];
  int nUnused = 0;
  int streamNo = 0;
  int kperr = KP_OK;
  int kperr_dummy;

  if (std::ferror(zStream)) ioError();

  while (true) {
    KPFILE *kpf = openCompressedReader(&kperr, zStream, unused, nUnused);
    if (kpf == nullptr || kperr != KP_OK) {
      // Closing reports into kperr_dummy so that kperr still holds the cause for
      // reportTestFailure.
      KP2_kpReadClose(&kperr_dummy, kpf);
      return reportTestFailure(zStream, kperr, streamNo);
    }
    streamNo++;

    while (kperr == KP_OK) {
      int nread = KP2_kpRead(&kperr, kpf, obuf, kChunk);
      // The last read can bring bytes together with KP_STREAM_END, so those are counted too.
      if (kperr == KP_OK || kperr == KP_STREAM_END) progressAdvance(nread);
    }
    if (kperr != KP_STREAM_END) {
      KP2_kpReadClose(&kperr_dummy, kpf);
      return reportTestFailure(zStream, kperr, streamNo);
    }

    nUnused = keepUnusedAndClose(kpf, unused, "test:kpReadGetUnused");

    // Leftover bytes have already been taken from the FILE, so its end alone doesn't end the loop:
    // with 40 bytes in unused, another reader is opened on them to decode a next stream or find
    // trailing garbage.
    if (nUnused == 0 && myfeof(zStream)) break;
  }

  if (std::ferror(zStream)) ioError();
  if (std::fclose(zStream) == EOF) ioError();
  if (verbosity >= 2) std::fprintf(stderr, "\n    ");
  return True;
}

void testf(Char *name) {
  setDeleteOutputOnInterrupt(False);

  if (name == nullptr && srcMode != SRC_STDIN_TO_STDOUT) panic("testf: bad modes\n");

  copyFileName(outName, "(none)");
  // openTestInput opens inName, so it must be filled before that call.
  copyFileName(inName, srcMode == SRC_STDIN_TO_STDOUT ? "(stdin)" : name);

  if (srcMode != SRC_STDIN_TO_STDOUT) {
    if (!fileExists(inName)) {
      std::fprintf(stderr, "%s: Can't open input %s: %s.\n", progName, inName,
                   std::strerror(errno));
      return refuse();
    }
    if (isDirectory(inName)) {
      std::fprintf(stderr, "%s: Input file %s is a directory.\n", progName, inName);
      return refuse();
    }
  }

  FILE *inStr = openTestInput();
  if (inStr == nullptr) return refuse();

  if (verbosity >= 1) {
    std::fprintf(stderr, "  %s: ", inName);
    pad(inName);
    std::fflush(stderr);
  }

  setOutputHandleJustInCase(nullptr);
  progressStart(inStr, inStr, false);
  Bool allOK = testStream(inStr);
  progressErase();

  if (allOK && verbosity >= 1) std::fprintf(stderr, "ok\n");
  // The flag is raised and never lowered here, so one bad file among many marks the whole run.
  if (!allOK) testFailsExist = True;
}

}  // namespace kpak2
