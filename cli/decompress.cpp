// Decompressing a file: naming, checks, and the reader loop over one or
// more concatenated streams.
#include "decompress.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "chunk.h"
#include "failure.h"
#include "files.h"
#include "kplib.h"
#include "piece_replay.h"
#include "progress.h"
#include "read_ahead.h"
#include "refusal.h"
#include "state.h"

namespace kpak2 {

namespace {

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
  if (!inputFound() || !inputKindAccepted()) return false;
  if (cantGuess && noisy) {
    // This exact text, without a closing full stop, is part of the
    // program's interface; scripts match it.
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
        refuseTerminal(TerminalSide::kReading);
        return false;
      }
      return true;
    case SRC_FILE_TO_STDOUT:
      *inStr = std::fopen(inName, "rb");
      *outStr = stdout;
      if (*inStr == nullptr) {
        // This exact text, without a space after the colon, is part of the
        // program's interface; scripts match it.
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

// With threads, decompression reads and writes through these, both whole
// numbers of pieces: a call that brings many blocks' input keeps every worker
// busy while the caller waits for the next block in order; output goes in
// windows that stay in a processor's cache, so that copying the decoded bytes
// into them is quick. On one thread the decoder gets a piece at a time,
// within the one-thread memory figures.
constexpr std::size_t kInBuf = 1200 * kChunk;
constexpr std::size_t kOutBuf = 40 * kChunk;
// The input buffer takes whole large pages: read calls fill it, and their
// first touch of every small page would cost the reading thread a fault
// (some 1,500 of them) while the workers wait for input.
constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::size_t kInRoom = (kInBuf + kLargePage - 1) / kLargePage * kLargePage;
alignas(kLargePage) char inBuf[kInRoom];
char outBuf[kOutBuf];

// Asks for large pages behind the input buffer, once, before it is first
// read into; only worth it when it is read ahead.
void adviseLargeInput() {
#ifdef MADV_HUGEPAGE
  static bool advised = false;
  if (advised) return;
  advised = true;
  // A refusal only leaves small pages; errno stays what the diagnoses expect.
  int savedErrno = errno;
  (void)madvise(inBuf, kInRoom, MADV_HUGEPAGE);
  errno = savedErrno;
#endif
}

// Writes the whole pieces of the *have bytes gathered in outBuf, but for the
// last `held` bytes, and keeps the rest: a stream's output goes out in pieces
// of kChunk bytes, the last at its end, and a piece an error cuts short is
// never written.
void writeWholePieces(FILE *stream, std::size_t *have, std::size_t held) {
  std::size_t whole = (*have - held) / kChunk * kChunk;
  if (whole == 0) return;
  writeOut(outBuf, static_cast<int>(whole), stream);
  progressAdvance(static_cast<int>(whole));
  std::memmove(outBuf, outBuf + whole, *have - whole);
  *have -= whole;
}

// Counting the processors for a thread count of 0 may leave errno changed;
// a successful start keeps it, as later diagnoses print the reason from it.
int startDecoder(kp_stream *strm) {
  std::memset(strm, 0, sizeof *strm);
  int savedErrno = errno;
  int ret = KP2_kpDecompressInitMT(strm, verbosity, smallMode, numThreads);
  if (ret == KP_OK) errno = savedErrno;
  return ret;
}

// Decodes one stream from the input, writing its output: KP_STREAM_END, or
// the code of what went wrong (its last partial piece then left unwritten).
// The input's end and failures are met exactly where a reader taking one
// piece at a time would meet them; without reading ahead, the calls are that
// reader's calls.
int decodeStream(ReadAhead *input, FILE *stream) {
  std::size_t outCap = input->ahead ? kOutBuf : kChunk;
  off_t start = input->base + off_t(input->pos);
  kp_stream strm;
  int ret = startDecoder(&strm);
  if (ret != KP_OK) return ret;
  std::size_t have = 0;
  std::uint64_t produced = 0;
  std::size_t held = 0;
  while (true) {
    readAheadTopUp(input);
    if (input->pos == input->len && input->end == ReadAhead::End::kIoError) {
      ret = KP_IO_ERROR;
      break;
    }
    strm.next_in = input->buf + input->pos;
    strm.avail_in = static_cast<unsigned>(input->len - input->pos);
    strm.next_out = outBuf + have;
    strm.avail_out = static_cast<unsigned>(outCap - have);
    ret = KP2_kpDecompress(&strm);
    input->pos = static_cast<std::size_t>(strm.next_in - input->buf);
    produced += outCap - have - strm.avail_out;
    have = outCap - strm.avail_out;
    if (ret == KP_STREAM_END) {
      writeOut(outBuf, static_cast<int>(have), stream);
      progressAdvance(static_cast<int>(have));
      break;
    }
    // What a call delivers before it fails was delivered, in whole pieces;
    // the piece the failing call filled up is the reader's only if it saw
    // that call succeed.
    if (ret != KP_OK && have > 0 && have % kChunk == 0) held = kChunk;
    writeWholePieces(stream, &have, held);
    if (ret != KP_OK) break;
    if (strm.avail_out > 0 && readAheadAtEnd(input)) {
      ret = KP_UNEXPECTED_EOF;
      break;
    }
  }
  KP2_kpDecompressEnd(&strm);
  if (held > 0 && input->ahead && lastPieceWritten(input->in, start, produced)) {
    writeOut(outBuf, static_cast<int>(held), stream);
    progressAdvance(static_cast<int>(held));
  }
  return ret;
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
  int streamNo = 0;

  if (std::ferror(stream) || std::ferror(zStream)) ioError();

  if (numThreads != 1) adviseLargeInput();
  // The first piece is read here so that the copy path still has it when the
  // input is not a compressed file.
  std::size_t nHead = std::fread(inBuf, 1, kChunk, zStream);
  if (std::ferror(zStream)) ioError();
  ReadAhead input;
  readAheadStart(&input, zStream, inBuf, kInBuf, nHead, numThreads != 1);

  while (true) {
    streamNo++;
    int kperr = decodeStream(&input, stream);

    if (kperr == KP_DATA_ERROR_MAGIC) {
      if (streamNo == 1) {
        if (forceOverwrite) {
          copyUnchanged(zStream, stream, input.buf, static_cast<int>(input.len));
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
    if (kperr != KP_STREAM_END) failUncompressStream(kperr);

    if (readAheadAtEnd(&input)) break;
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

  if (verbosity >= 1) printFileBanner();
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
