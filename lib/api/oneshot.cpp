// One-shot buffer-to-buffer functions.
#include "format/constants.h"
#include "kplib.h"

// Compresses or decompresses a whole buffer in one call by running init, a single engine call and
// end on a local stream record. On entry *destLen is the capacity of dest, and on success it
// becomes the number of bytes written; on failure it is left unchanged. Once init has succeeded,
// every return path ends the stream to release its memory.
int KP2_kpBuffToBuffCompress(char *dest, unsigned int *destLen, char *source,
                             unsigned int sourceLen, int blockSize100k, int verbosity,
                             int workFactor) {
  if (dest == nullptr || destLen == nullptr || source == nullptr || blockSize100k < 1 ||
      blockSize100k > 9 || verbosity < 0 || verbosity > 4 || workFactor < 0 || workFactor > 250)
    return KP_PARAM_ERROR;

  if (workFactor == 0) workFactor = KP_DEFAULT_WORK_FACTOR;

  kp_stream strm{};
  strm.kpalloc = nullptr;
  strm.kpfree = nullptr;
  strm.opaque = nullptr;
  int ret = KP2_kpCompressInit(&strm, blockSize100k, verbosity, workFactor);
  if (ret != KP_OK) return ret;

  strm.next_in = source;
  strm.next_out = dest;
  strm.avail_in = sourceLen;
  // With a capacity of 1000 and 400 bytes left over, *destLen ends as 600.
  strm.avail_out = *destLen;

  ret = KP2_kpCompress(&strm, KP_FINISH);
  // All the input and room were given at once, so an unfinished stream means dest was too small.
  if (ret == KP_FINISH_OK) {
    KP2_kpCompressEnd(&strm);
    return KP_OUTBUFF_FULL;
  }
  if (ret != KP_STREAM_END) {
    KP2_kpCompressEnd(&strm);
    return ret;
  }

  *destLen -= strm.avail_out;
  KP2_kpCompressEnd(&strm);
  return KP_OK;
}

int KP2_kpBuffToBuffDecompress(char *dest, unsigned int *destLen, char *source,
                               unsigned int sourceLen, int small, int verbosity) {
  if (dest == nullptr || destLen == nullptr || source == nullptr || (small != 0 && small != 1) ||
      verbosity < 0 || verbosity > 4)
    return KP_PARAM_ERROR;

  kp_stream strm{};
  strm.kpalloc = nullptr;
  strm.kpfree = nullptr;
  strm.opaque = nullptr;
  int ret = KP2_kpDecompressInit(&strm, verbosity, small);
  if (ret != KP_OK) return ret;

  strm.next_in = source;
  strm.next_out = dest;
  strm.avail_in = sourceLen;
  strm.avail_out = *destLen;

  // Decoding stops at the end of the first stream; input bytes after it are ignored and the result
  // is still KP_OK.
  ret = KP2_kpDecompress(&strm);
  if (ret == KP_OK) {
    // Stopped before the end of the stream: either the input ran out while
    // there was still room, or the output filled up.
    bool inputRanOut = strm.avail_out > 0;
    KP2_kpDecompressEnd(&strm);
    return inputRanOut ? KP_UNEXPECTED_EOF : KP_OUTBUFF_FULL;
  }
  if (ret != KP_STREAM_END) {
    KP2_kpDecompressEnd(&strm);
    return ret;
  }

  *destLen -= strm.avail_out;
  KP2_kpDecompressEnd(&strm);
  return KP_OK;
}
