// Compressed file writer: KPFILE handles that compress onto a
// caller-owned FILE stream through a 5000-byte staging buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/file_handle.h"
#include "common/types.h"
#include "format/constants.h"
#include "kplib.h"

namespace {

// Writes the bytes the compressor left in the staging buffer (step 7c of
// KP2_kpWrite, step 5c of the close). Returns false on a short write or
// when the FILE's error indicator is set afterwards.
bool flushStaging(kpFile *b) {
  // The compressor lowers avail_out from 5000 as it fills the buffer: 4200 left means 800 bytes to
  // write, and 5000 left means nothing to do.
  if (b->strm.avail_out < UInt32(KP_MAX_UNUSED)) {
    size_t n = size_t(KP_MAX_UNUSED) - b->strm.avail_out;
    size_t n2 = fwrite(b->buf, 1, n, b->handle);
    if (n2 != n || ferror(b->handle)) return false;
  }
  return true;
}

}  // namespace

KPFILE *KP2_kpWriteOpen(int *kperror, FILE *f, int blockSize100k, int verbosity, int workFactor) {
  return KP2_kpWriteOpenMT(kperror, f, blockSize100k, verbosity, workFactor, 1);
}

// Checks the arguments, allocates the handle and starts its compression stream. Nothing is written
// to the FILE here, and the FILE stays open when the open fails.
KPFILE *KP2_kpWriteOpenMT(int *kperror, FILE *f, int blockSize100k, int verbosity, int workFactor,
                          int nThreads) {
  if (kperror != nullptr) *kperror = KP_OK;

  if (f == nullptr || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 ||
      workFactor > 250 || verbosity < 0 || verbosity > 4 || nThreads < 0) {
    kpFileReport(kperror, nullptr, KP_PARAM_ERROR);
    return nullptr;
  }
  kpFile *b = newHandle(kperror, f, True);
  if (b == nullptr) return nullptr;

  // A work factor of 0 asks for the default.
  if (workFactor == 0) workFactor = KP_DEFAULT_WORK_FACTOR;
  int ret = KP2_kpCompressInitMT(&b->strm, blockSize100k, verbosity, workFactor, nThreads);
  if (ret != KP_OK) {
    kpFileReport(kperror, b, ret);
    free(b);
    return nullptr;
  }

  // No input is pending until KP2_kpWrite supplies some.
  b->strm.avail_in = 0;
  b->initialisedOk = True;
  return b;
}

void KP2_kpWrite(int *kperror, KPFILE *b, void *buf, int len) {
  // Each call overwrites lastErr, so it holds the status of the latest call only.
  // KP2_kpWriteClose64 reads it to decide whether to finish the stream.
  kpFileReport(kperror, b, KP_OK);

  if (b == nullptr || buf == nullptr || len < 0) {
    kpFileReport(kperror, b, KP_PARAM_ERROR);
    return;
  }
  if (!b->writing) {
    kpFileReport(kperror, b, KP_SEQUENCE_ERROR);
    return;
  }
  if (ferror(b->handle)) {
    kpFileReport(kperror, b, KP_IO_ERROR);
    return;
  }
  if (len == 0) {
    kpFileReport(kperror, b, KP_OK);
    return;
  }

  // The input is read in place from the caller's buffer, and success is reported only once all of
  // it has been taken.
  b->strm.avail_in = UInt32(len);
  b->strm.next_in = static_cast<char *>(buf);

  while (true) {
    // The staging buffer is offered whole on every pass, since flushStaging wrote out what the
    // previous pass left in it.
    b->strm.avail_out = KP_MAX_UNUSED;
    b->strm.next_out = b->buf;
    int ret = KP2_kpCompress(&b->strm, KP_RUN);
    if (ret != KP_RUN_OK) {
      kpFileReport(kperror, b, ret);
      return;
    }
    if (!flushStaging(b)) {
      kpFileReport(kperror, b, KP_IO_ERROR);
      return;
    }
    if (b->strm.avail_in == 0) {
      kpFileReport(kperror, b, KP_OK);
      return;
    }
  }
}

// Passes null for the high halves, so the caller gets each total modulo 2^32.
void KP2_kpWriteClose(int *kperror, KPFILE *b, int abandon, unsigned int *nbytes_in,
                      unsigned int *nbytes_out) {
  KP2_kpWriteClose64(kperror, b, abandon, nbytes_in, nullptr, nbytes_out, nullptr);
}

// Finishes the stream unless told to abandon it, flushes the FILE, reports the totals and frees
// the handle. Every error return leaves the handle allocated, so the caller can close again with
// abandon set. The FILE itself is never closed here.
void KP2_kpWriteClose64(int *kperror, KPFILE *b, int abandon, unsigned int *nbytes_in_lo32,
                        unsigned int *nbytes_in_hi32, unsigned int *nbytes_out_lo32,
                        unsigned int *nbytes_out_hi32) {
  if (b == nullptr) {
    kpFileReport(kperror, nullptr, KP_OK);
    return;
  }
  if (!b->writing) {
    kpFileReport(kperror, b, KP_SEQUENCE_ERROR);
    return;
  }
  // Before abandon is looked at: a handle whose FILE is in error is refused.
  if (ferror(b->handle)) {
    kpFileReport(kperror, b, KP_IO_ERROR);
    return;
  }

  // Cleared first so that a failure while finishing leaves zeros rather than old values.
  if (nbytes_in_lo32 != nullptr) *nbytes_in_lo32 = 0;
  if (nbytes_in_hi32 != nullptr) *nbytes_in_hi32 = 0;
  if (nbytes_out_lo32 != nullptr) *nbytes_out_lo32 = 0;
  if (nbytes_out_hi32 != nullptr) *nbytes_out_hi32 = 0;

  // After a failed write the stream is not finished, so no end of stream is written.
  if (!abandon && b->lastErr == KP_OK) {
    while (true) {
      b->strm.avail_out = KP_MAX_UNUSED;
      b->strm.next_out = b->buf;
      int ret = KP2_kpCompress(&b->strm, KP_FINISH);
      // KP_FINISH_OK means more output is waiting, so the loop calls again with an emptied buffer.
      if (ret != KP_FINISH_OK && ret != KP_STREAM_END) {
        kpFileReport(kperror, b, ret);
        return;
      }
      if (!flushStaging(b)) {
        kpFileReport(kperror, b, KP_IO_ERROR);
        return;
      }
      // Tested after the flush because the final call can also leave bytes in the buffer.
      if (ret == KP_STREAM_END) break;
    }
  }

  // fflush pushes out what stdio still holds, so a late write error shows up while it can still be
  // reported.
  if (!abandon && !ferror(b->handle)) {
    fflush(b->handle);
    if (ferror(b->handle)) {
      kpFileReport(kperror, b, KP_IO_ERROR);
      return;
    }
  }

  // The totals must be read before releaseWriteHandle frees the record that holds them.
  if (nbytes_in_lo32 != nullptr) *nbytes_in_lo32 = b->strm.total_in_lo32;
  if (nbytes_in_hi32 != nullptr) *nbytes_in_hi32 = b->strm.total_in_hi32;
  if (nbytes_out_lo32 != nullptr) *nbytes_out_lo32 = b->strm.total_out_lo32;
  if (nbytes_out_hi32 != nullptr) *nbytes_out_hi32 = b->strm.total_out_hi32;

  kpFileReport(kperror, b, KP_OK);
  releaseWriteHandle(b);
}
