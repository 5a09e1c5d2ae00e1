// Compressing a file: checks, opening, the writer loop and the statistics.
#include "compress.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "chunk.h"
#include "failure.h"
#include "files.h"
#include "kplib.h"
#include "library_open.h"
#include "progress.h"
#include "refusal.h"
#include "uint64.h"

namespace kpak2 {

namespace {

void printCompressionStats(UInt32 in_lo32, UInt32 in_hi32, UInt32 out_lo32, UInt32 out_hi32) {
  // Zero input would divide by zero in the ratios below. Both halves must be zero: an input of
  // exactly 4294967296 bytes has a low half of 0.
  if (in_lo32 == 0 && in_hi32 == 0) {
    std::fprintf(stderr, " no data compressed.\n");
    return;
  }
  UInt64 nbytes_in;
  UInt64 nbytes_out;
  char buf_nin[32];
  char buf_nout[32];
  uInt64_from_UInt32s(&nbytes_in, in_lo32, in_hi32);
  uInt64_from_UInt32s(&nbytes_out, out_lo32, out_hi32);
  double nbytes_in_d = uInt64_to_double(&nbytes_in);
  double nbytes_out_d = uInt64_to_double(&nbytes_out);
  uInt64_toAscii(buf_nin, &nbytes_in);
  uInt64_toAscii(buf_nout, &nbytes_out);
  // For example, 10000 bytes in and 2500 out print 4.000:1, 2.000 bits/byte and 75.00% saved;
  // output larger than the input gives a negative saving.
  std::fprintf(stderr, "%6.3f:1, %6.3f bits/byte, %5.2f%% saved, %s in, %s out.\n",
               nbytes_in_d / nbytes_out_d, (nbytes_out_d * 8.0) / nbytes_in_d,
               (1.0 - nbytes_out_d / nbytes_in_d) * 100.0, buf_nin, buf_nout);
}

[[noreturn]] void failCompressStream(KPFILE *kpf, int kperr) {
  int kperr_dummy;
  // Closes in abandon mode, with no byte counts wanted. The separate error variable keeps kperr
  // intact for choosing the diagnosis.
  KP2_kpWriteClose64(&kperr_dummy, kpf, 1, nullptr, nullptr, nullptr, nullptr);
  switch (kperr) {
    // No case has a break, so each call here must not return.
    case KP_CONFIG_ERROR:
      configError();
    case KP_MEM_ERROR:
      outOfMemory();
    case KP_IO_ERROR:
      ioError();
    default:
      panic("compress:unexpected error");
  }
}

// A regular file is read through a stdio buffer of this size: the library
// is still handed kChunk bytes at a time, but the file is read in far fewer
// calls. Other inputs keep the default buffer, so that reading a pipe or a
// terminal goes on exactly as before.
constexpr std::size_t kFileBuffer = std::size_t(1) << 20;

// The checks that decide whether the named input may be compressed, in
// their fixed order. False: refused, message printed.
bool inputMayBeCompressed() {
  if (!inputFound()) return false;
  for (int i = 0; i < SUFFIX_ROWS; i++) {
    if (hasSuffix(inName, zSuffix[i])) {
      if (noisy) {
        std::fprintf(stderr, "%s: Input file %s already has %s suffix.\n", progName, inName,
                     zSuffix[i]);
      }
      return false;
    }
  }
  if (!inputKindAccepted()) return false;
  return checkOutputAndLinks();
}

// Opens input and output for the current mode. False: refused.
bool openStreams(FILE **inStr, FILE **outStr) {
  switch (srcMode) {
    case SRC_STDIN_TO_STDOUT:
      *inStr = stdin;
      *outStr = stdout;
      if (isatty(fileno(stdout))) {
        refuseTerminal(TerminalSide::kWriting);
        return false;
      }
      return true;
    case SRC_FILE_TO_STDOUT:
      *inStr = std::fopen(inName, "rb");
      *outStr = stdout;
      if (isatty(fileno(stdout))) {
        refuseTerminal(TerminalSide::kWriting);
        if (*inStr != nullptr) std::fclose(*inStr);
        return false;
      }
      if (*inStr == nullptr) {
        cantOpenInput();
        return false;
      }
      return true;
    case SRC_FILE_TO_FILE:
      return openFileToFile(inStr, outStr);
    default:
      panic("compress: bad srcMode");
  }
}

}  // namespace

void compressStream(FILE *stream, FILE *zStream) {
  // Set before any other use of the stream; it outlives the fclose below.
  std::unique_ptr<char[]> fileBuf;
  if (isRegularFile(stream)) {
    fileBuf.reset(new (std::nothrow) char[kFileBuffer]);
    if (fileBuf != nullptr && std::setvbuf(stream, fileBuf.get(), _IOFBF, kFileBuffer) != 0)
      fileBuf.reset();
  }
  char ibuf[kChunk];
  int kperr = KP_OK;
  UInt32 nbytes_in_lo32;
  UInt32 nbytes_in_hi32;
  UInt32 nbytes_out_lo32;
  UInt32 nbytes_out_hi32;

  if (std::ferror(stream) || std::ferror(zStream)) ioError();

  KPFILE *kpf = openCompressedWriter(&kperr, zStream);
  if (kperr != KP_OK) failCompressStream(kpf, kperr);

  if (verbosity >= 2) std::fprintf(stderr, "\n");

  while (true) {
    if (myfeof(stream)) break;
    int nIbuf = static_cast<int>(std::fread(ibuf, 1, kChunk, stream));
    if (std::ferror(stream)) ioError();
    if (nIbuf > 0) KP2_kpWrite(&kperr, kpf, ibuf, nIbuf);
    if (kperr != KP_OK) failCompressStream(kpf, kperr);
    progressAdvance(nIbuf);
  }

  KP2_kpWriteClose64(&kperr, kpf, 0, &nbytes_in_lo32, &nbytes_in_hi32, &nbytes_out_lo32,
                     &nbytes_out_hi32);
  if (kperr != KP_OK) failCompressStream(kpf, kperr);

  if (std::ferror(zStream)) ioError();
  if (std::fflush(zStream) == EOF) ioError();
  if (zStream != stdout) {
    int fd = fileno(zStream);
    if (fd < 0) ioError();
    applySavedFileAttrToOutputFile(fd);
    setOutputHandleJustInCase(nullptr);
    if (std::fclose(zStream) == EOF) ioError();
  }
  setOutputHandleJustInCase(nullptr);
  if (std::ferror(stream)) ioError();
  if (std::fclose(stream) == EOF) ioError();

  progressErase();
  if (verbosity >= 1) {
    printCompressionStats(nbytes_in_lo32, nbytes_in_hi32, nbytes_out_lo32, nbytes_out_hi32);
  }
}

void compress(Char *name) {
  setDeleteOutputOnInterrupt(False);

  if (name == nullptr && srcMode != SRC_STDIN_TO_STDOUT) panic("compress: bad modes\n");

  switch (srcMode) {
    case SRC_STDIN_TO_STDOUT:
      copyFileName(inName, "(stdin)");
      copyFileName(outName, "(stdout)");
      break;
    case SRC_FILE_TO_FILE:
      copyFileName(inName, name);
      copyFileName(outName, name);
      std::strcat(outName, zSuffix[0]);
      break;
    case SRC_FILE_TO_STDOUT:
      copyFileName(inName, name);
      copyFileName(outName, "(stdout)");
      break;
  }

  if (!inputMayBeCompressed()) return refuse();

  if (srcMode == SRC_FILE_TO_FILE) saveInputFileMetaInfo(inName);

  FILE *inStr = nullptr;
  FILE *outStr = nullptr;
  if (!openStreams(&inStr, &outStr)) return refuse();

  // From here until the output's times are set, a failure removes it.
  setOutputHandleJustInCase(outStr);
  setDeleteOutputOnInterrupt(True);

  if (verbosity >= 1) printFileBanner();
  progressStart(inStr, outStr, true);

  compressStream(inStr, outStr);
  setOutputHandleJustInCase(nullptr);

  if (srcMode == SRC_FILE_TO_FILE) {
    applySavedTimeInfoToOutputFile(outName);
    setDeleteOutputOnInterrupt(False);
    if (!keepInputFiles) {
      if (std::remove(inName) != 0) ioError();
    }
  }

  setDeleteOutputOnInterrupt(False);
}

}  // namespace kpak2
