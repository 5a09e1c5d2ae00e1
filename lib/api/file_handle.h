// The compressed-file handle record and its private helpers, for the handle
// layer and the layers above it; the engines never see a handle.
#ifndef KPLIB_FILE_H
#define KPLIB_FILE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/types.h"
#include "kplib.h"

// The staging buffer of a handle, also the most bytes a reader can hand back
// from past the end of its stream.
constexpr int KP_MAX_UNUSED = 5000;

struct kpFile {
  FILE *handle;
  Char buf[KP_MAX_UNUSED];
  Int32 bufN;
  Bool writing;
  kp_stream strm;
  Int32 lastErr;
  Bool initialisedOk;
};

// How the handle functions report a status: the code goes to *kperror when that
// is not null and to the handle's lastErr when the handle is not null.
inline void kpFileReport(int *kperror, kpFile *b, int code) {
  if (kperror != nullptr) *kperror = code;
  if (b != nullptr) b->lastErr = code;
}

// The steps both open functions share once their arguments are checked: the
// FILE must not be in error, then the record is allocated and reset with the
// stream's hooks null. Null (already reported) on failure.
inline kpFile *newHandle(int *kperror, FILE *f, Bool writing) {
  if (ferror(f)) {
    kpFileReport(kperror, nullptr, KP_IO_ERROR);
    return nullptr;
  }
  kpFile *b = static_cast<kpFile *>(malloc(sizeof(kpFile)));
  if (b == nullptr) {
    kpFileReport(kperror, nullptr, KP_MEM_ERROR);
    return nullptr;
  }
  kpFileReport(kperror, b, KP_OK);
  b->initialisedOk = False;
  b->handle = f;
  b->bufN = 0;
  b->writing = writing;
  memset(&b->strm, 0, sizeof(b->strm));
  b->strm.kpalloc = nullptr;
  b->strm.kpfree = nullptr;
  b->strm.opaque = nullptr;
  return b;
}

// The last step of closing a writing handle: its stream is ended (when it
// was started) and the record freed.
inline void releaseWriteHandle(kpFile *b) {
  if (b->initialisedOk) KP2_kpCompressEnd(&b->strm);
  free(b);
}

#endif  // KPLIB_FILE_H
