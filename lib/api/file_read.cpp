// Compressed file reader: KPFILE handles that decompress one
// stream from a caller-owned FILE stream and hand back the bytes read past
// its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/file_handle.h"
#include "common/types.h"
#include "kplib.h"

namespace {

// True when no byte is left in f; consumes nothing.
Bool myfeof(FILE *f) {
  // Peeks by reading one byte and pushing it back, which stdio guarantees for a single byte. On a
  // pipe or terminal this can wait until a byte arrives.
  int c = fgetc(f);
  if (c == EOF) return True;
  ungetc(c, f);
  return False;
}

}  // namespace

KPFILE *KP2_kpReadOpen(int *kperror, FILE *f, int verbosity, int small, void *unused, int nUnused) {
  return KP2_kpReadOpenMT(kperror, f, verbosity, small, unused, nUnused, 1);
}

KPFILE *KP2_kpReadOpenMT(int *kperror, FILE *f, int verbosity, int small, void *unused, int nUnused,
                         int nThreads) {
  if (kperror != nullptr) *kperror = KP_OK;

  // A null unused is accepted only with a count of 0, and the count is capped at KP_MAX_UNUSED
  // because those bytes must fit in the handle's buffer.
  if (f == nullptr || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4 ||
      nThreads < 0 || (unused == nullptr && nUnused != 0) ||
      (unused != nullptr && (nUnused < 0 || nUnused > KP_MAX_UNUSED))) {
    kpFileReport(kperror, nullptr, KP_PARAM_ERROR);
    return nullptr;
  }
  kpFile *b = newHandle(kperror, f, False);
  if (b == nullptr) return nullptr;

  const Char *initial = static_cast<const Char *>(unused);
  // Copies the leftover bytes into this handle, so the caller's array is not needed after the open
  // returns.
  while (nUnused > 0) {
    b->buf[b->bufN] = *initial;
    b->bufN++;
    initial++;
    nUnused--;
  }

  int ret = KP2_kpDecompressInitMT(&b->strm, verbosity, small, nThreads);
  if (ret != KP_OK) {
    kpFileReport(kperror, b, ret);
    // Only the record is freed, as the failed init leaves no stream to end.
    free(b);
    return nullptr;
  }

  // The leftover bytes become the first input, so KP2_kpRead uses them up before it reads from the
  // FILE.
  b->strm.avail_in = UInt32(b->bufN);
  b->strm.next_in = b->buf;
  b->initialisedOk = True;
  return b;
}

int KP2_kpRead(int *kperror, KPFILE *b, void *buf, int len) {
  kpFileReport(kperror, b, KP_OK);

  if (b == nullptr || buf == nullptr || len < 0) {
    kpFileReport(kperror, b, KP_PARAM_ERROR);
    return 0;
  }
  if (b->writing) {
    kpFileReport(kperror, b, KP_SEQUENCE_ERROR);
    return 0;
  }
  if (len == 0) {
    kpFileReport(kperror, b, KP_OK);
    return 0;
  }

  // Output goes straight into the caller's buffer, while unread input stays in the handle between
  // calls.
  b->strm.avail_out = UInt32(len);
  b->strm.next_out = static_cast<char *>(buf);

  while (true) {
    if (ferror(b->handle)) {
      kpFileReport(kperror, b, KP_IO_ERROR);
      return 0;
    }

    // Refill only when everything has been consumed, and never at end of file.
    if (b->strm.avail_in == 0 && !myfeof(b->handle)) {
      size_t n = fread(b->buf, 1, KP_MAX_UNUSED, b->handle);
      if (ferror(b->handle)) {
        kpFileReport(kperror, b, KP_IO_ERROR);
        return 0;
      }
      b->bufN = Int32(n);
      b->strm.avail_in = UInt32(b->bufN);
      b->strm.next_in = b->buf;
    }

    int ret = KP2_kpDecompress(&b->strm);
    if (ret != KP_OK && ret != KP_STREAM_END) {
      kpFileReport(kperror, b, ret);
      return 0;
    }

    // KP_OK with no input left in the FILE or the buffer, yet room in the output, means the stream
    // was cut short. Without the room test, a read that exactly filled buf would be reported as an
    // error.
    if (ret == KP_OK && myfeof(b->handle) && b->strm.avail_in == 0 && b->strm.avail_out > 0) {
      kpFileReport(kperror, b, KP_UNEXPECTED_EOF);
      return 0;
    }

    if (ret == KP_STREAM_END) {
      kpFileReport(kperror, b, KP_STREAM_END);
      // With len 100 and 30 bytes of room left, 70 is returned.
      return len - int(b->strm.avail_out);
    }
    if (b->strm.avail_out == 0) {
      kpFileReport(kperror, b, KP_OK);
      return len;
    }
  }
}

void KP2_kpReadGetUnused(int *kperror, KPFILE *b, void **unused, int *nUnused) {
  if (b == nullptr) {
    kpFileReport(kperror, nullptr, KP_PARAM_ERROR);
    return;
  }
  // The leftover bytes are known only once a read has reached the end of the stream. The KP_OK
  // reported below replaces that status, so a second call in a row gives KP_SEQUENCE_ERROR.
  if (b->lastErr != KP_STREAM_END) {
    kpFileReport(kperror, b, KP_SEQUENCE_ERROR);
    return;
  }
  if (unused == nullptr || nUnused == nullptr) {
    kpFileReport(kperror, b, KP_PARAM_ERROR);
    return;
  }

  // The pointer handed out leads into the handle's own buffer, so the bytes must be used or copied
  // before KP2_kpReadClose frees it.
  kpFileReport(kperror, b, KP_OK);
  *nUnused = int(b->strm.avail_in);
  *unused = b->strm.next_in;
}

void KP2_kpReadClose(int *kperror, KPFILE *b) {
  kpFileReport(kperror, b, KP_OK);

  if (b == nullptr) {
    kpFileReport(kperror, nullptr, KP_OK);
    return;
  }
  // A refused writing handle is not freed and must still be closed by the writer's functions.
  if (b->writing) {
    kpFileReport(kperror, b, KP_SEQUENCE_ERROR);
    return;
  }
  if (b->initialisedOk) KP2_kpDecompressEnd(&b->strm);
  free(b);
}
