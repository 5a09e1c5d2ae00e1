// Decompressing a file: naming, checks, and the reader loop over one or
// more concatenated streams.
#include "decompress.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "files.h"
#include "kplib.h"
#include "library_open.h"
#include "progress.h"

namespace kpak2 {

namespace {

constexpr int kChunk = 5000;

void refuse() {
  setExit(1);
}

void refuseTerminal() {
  std::fprintf(stderr, "%s: I won't read compressed data from a terminal.\n", progName);
  std::fprintf(stderr, "%s: For help, type: `%s --help'.\n", progName, progName);
}

// Sets inName and outName; True when no suffix was recognised and ".out"
// was appended.
Bool setDecompressNames(const Char *name) {
  Bool cantGuess = False;
  switch (srcMode) {
    case SRC_STDIN_TO_STDOUT:
      copyFileName(inName, "(stdin)");
      copyFileName(outName, "(stdout)");
      break;
    case SRC_FILE_TO_FILE: {
      copyFileName(inName, name);
      copyFileName(outName, name);
      bool mapped = false;
      for (int i = 0; i < SUFFIX_ROWS && !mapped; i++) {
        mapped = mapSuffix(outName, zSuffix[i], unzSuffix[i]);
      }
      if (!mapped) {
        cantGuess = True;
        std::strcat(outName, ".out");
      }
      break;
    }
    case SRC_FILE_TO_STDOUT:
      copyFileName(inName, name);
      copyFileName(outName, "(stdout)");
      break;
  }
  return cantGuess;
}

// The checks that decide whether the named input may be decompressed, in
// their fixed order. False: refused, message printed.
bool inputMayBeDecompressed(Bool cantGuess) {
  if (srcMode != SRC_STDIN_TO_STDOUT && !fileExists(inName)) {
    std::fprintf(stderr, "%s: Can't open input file %s: %s.\n", progName, inName,
                 std::strerror(errno));
    return false;
  }
  if ((srcMode == SRC_FILE_TO_FILE || srcMode == SRC_FILE_TO_STDOUT) && isDirectory(inName)) {
    std::fprintf(stderr, "%s: Input file %s is a directory.\n", progName, inName);
    return false;
  }
  if (srcMode == SRC_FILE_TO_FILE && !forceOverwrite && notAStandardFile(inName)) {
    if (noisy) std::fprintf(stderr, "%s: Input file %s is not a normal file.\n", progName, inName);
    return false;
  }
  if (cantGuess && noisy) {
    std::fprintf(stderr, "%s: Can't guess original name for %s -- using %s\n", progName, inName,
                 outName);
  }
  return checkOutputAndLinks();
}

// Opens input and output for the current mode. False: refused.
bool openStreams(FILE **inStr, FILE **outStr) {
  switch (srcMode) {
    case SRC_STDIN_TO_STDOUT:
      *inStr = stdin;
      *outStr = stdout;
      if (isatty(fileno(stdin))) {
        refuseTerminal();
        return false;
      }
      return true;
    case SRC_FILE_TO_STDOUT:
      *inStr = std::fopen(inName, "rb");
      *outStr = stdout;
      if (*inStr == nullptr) {
        std::fprintf(stderr, "%s: Can't open input file %s:%s.\n", progName, inName,
                     std::strerror(errno));
        return false;
      }
      return true;
    case SRC_FILE_TO_FILE:
      return openFileToFile(inStr, outStr);
    default:
      panic("uncompress: bad srcMode");
  }
}

void writeOut(const char *buf, int n, FILE *stream) {
  if (n > 0) std::fwrite(buf, 1, static_cast<std::size_t>(n), stream);
  if (std::ferror(stream)) ioError();
}

// Copies an input that is no compressed file unchanged. The first reader
// got its initial bytes from `head`, so they are written first and nothing
// is lost when the input cannot be rewound (a pipe).
void copyUnchanged(FILE *zStream, FILE *stream, const char *head, int nHead) {
  char obuf[kChunk];
  writeOut(head, nHead, stream);
  while (!myfeof(zStream)) {
    int nread = static_cast<int>(std::fread(obuf, 1, kChunk, zStream));
    if (std::ferror(zStream)) ioError();
    writeOut(obuf, nread, stream);
  }
}

// Closes input and output after success; the output gets the input's
// permission bits and owner first.
void finishStreams(FILE *zStream, FILE *stream) {
  if (std::ferror(zStream)) ioError();
  if (stream != stdout) {
    int fd = fileno(stream);
    if (fd < 0) ioError();
    applySavedFileAttrToOutputFile(fd);
  }
  if (std::fclose(zStream) == EOF) ioError();
  if (std::ferror(stream)) ioError();
  if (std::fflush(stream) == EOF) ioError();
  if (stream != stdout) {
    setOutputHandleJustInCase(nullptr);
    if (std::fclose(stream) == EOF) ioError();
  }
  setOutputHandleJustInCase(nullptr);
  if (verbosity >= 2) std::fprintf(stderr, "\n    ");
}

[[noreturn]] void failUncompressStream(int kperr) {
  switch (kperr) {
    case KP_CONFIG_ERROR:
      configError();
    case KP_IO_ERROR:
      ioError();
    case KP_DATA_ERROR:
      crcError();
    case KP_MEM_ERROR:
      outOfMemory();
    case KP_UNEXPECTED_EOF:
      compressedStreamEOF();
    default:
      panic("decompress:unexpected error");
  }
}

}  // namespace

int keepUnusedAndClose(KPFILE *kpf, char *unused, const char *where) {
  int kperr;
  void *unusedTmpV;
  int nUnused;
  KP2_kpReadGetUnused(&kperr, kpf, &unusedTmpV, &nUnused);
  if (kperr != KP_OK) panic(where);
  std::memcpy(unused, unusedTmpV, static_cast<std::size_t>(nUnused));

  KP2_kpReadClose(&kperr, kpf);
  if (kperr != KP_OK) panic(where);
  return nUnused;
}

Bool uncompressStream(FILE *zStream, FILE *stream) {
  char obuf[kChunk];
  char unused[kChunk];
  int nUnused = 0;
  int streamNo = 0;
  int kperr = KP_OK;
  int kperr_dummy;

  if (std::ferror(stream) || std::ferror(zStream)) ioError();

  // The first reader's initial bytes are read here so that the copy path
  // still has them when the input is not a compressed file; they stay in
  // `unused` until the first stream has ended.
  nUnused = static_cast<int>(std::fread(unused, 1, kChunk, zStream));
  if (std::ferror(zStream)) ioError();

  while (true) {
    KPFILE *kpf = openCompressedReader(&kperr, zStream, unused, nUnused);
    if (kpf == nullptr || kperr != KP_OK) {
      KP2_kpReadClose(&kperr_dummy, kpf);
      failUncompressStream(kperr);
    }
    streamNo++;

    while (kperr == KP_OK) {
      int nread = KP2_kpRead(&kperr, kpf, obuf, kChunk);
      if (kperr == KP_DATA_ERROR_MAGIC) break;
      if ((kperr == KP_OK || kperr == KP_STREAM_END) && nread > 0) {
        writeOut(obuf, nread, stream);
        progressAdvance(nread);
      }
      if (std::ferror(stream)) ioError();
    }

    if (kperr == KP_DATA_ERROR_MAGIC) {
      KP2_kpReadClose(&kperr_dummy, kpf);
      if (streamNo == 1) {
        if (forceOverwrite) {
          copyUnchanged(zStream, stream, unused, nUnused);
          break;
        }
        if (zStream != stdin) std::fclose(zStream);
        if (stream != stdout) {
          setOutputHandleJustInCase(nullptr);
          std::fclose(stream);
        }
        return False;
      }
      // Bytes after the last complete stream: the data before them is
      // complete and is closed and checked like any other output.
      progressErase();
      if (noisy) {
        std::fprintf(stderr, "\n%s: %s: trailing garbage after EOF ignored\n", progName, inName);
      }
      break;
    }
    if (kperr != KP_STREAM_END) {
      KP2_kpReadClose(&kperr_dummy, kpf);
      failUncompressStream(kperr);
    }

    nUnused = keepUnusedAndClose(kpf, unused, "decompress:kpReadGetUnused");

    if (nUnused == 0 && myfeof(zStream)) break;
  }

  finishStreams(zStream, stream);
  return True;
}

void uncompress(Char *name) {
  setDeleteOutputOnInterrupt(False);

  if (name == nullptr && srcMode != SRC_STDIN_TO_STDOUT) panic("uncompress: bad modes\n");

  Bool cantGuess = setDecompressNames(name);
  if (!inputMayBeDecompressed(cantGuess)) return refuse();

  if (srcMode == SRC_FILE_TO_FILE) saveInputFileMetaInfo(inName);

  FILE *inStr = nullptr;
  FILE *outStr = nullptr;
  if (!openStreams(&inStr, &outStr)) return refuse();

  // From here until the output's times are set, a failure removes it.
  setOutputHandleJustInCase(outStr);
  setDeleteOutputOnInterrupt(True);

  if (verbosity >= 1) {
    std::fprintf(stderr, "  %s: ", inName);
    pad(inName);
    std::fflush(stderr);
  }
  progressStart(inStr, inStr, false);

  Bool magicNumberOK = uncompressStream(inStr, outStr);
  progressErase();
  setOutputHandleJustInCase(nullptr);

  if (magicNumberOK) {
    if (srcMode == SRC_FILE_TO_FILE) {
      applySavedTimeInfoToOutputFile(outName);
      setDeleteOutputOnInterrupt(False);
      if (!keepInputFiles) {
        if (std::remove(inName) != 0) ioError();
      }
    }
  } else {
    unzFailsExist = True;
    setDeleteOutputOnInterrupt(False);
    if (srcMode == SRC_FILE_TO_FILE) {
      if (std::remove(outName) != 0) ioError();
    }
  }
  setDeleteOutputOnInterrupt(False);

  if (magicNumberOK) {
    if (verbosity >= 1) std::fprintf(stderr, "done\n");
  } else {
    setExit(2);
    if (verbosity >= 1) {
      std::fprintf(stderr, "not a kpak2 file.\n");
    } else {
      std::fprintf(stderr, "%s: %s is not a kpak2 file.\n", progName, inName);
    }
  }
}

}  // namespace kpak2
