// Stdio-style functions: open, read, write, flush, close and error
// texts over the compressed-file handles of the reader and writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/file_handle.h"
#include "kplib.h"

namespace {

// Indexed by the negated status code; positive codes count as 0.
const char *const kperrorstrings[16] = {
    "OK",           "SEQUENCE_ERROR",
    "PARAM_ERROR",  "MEM_ERROR",
    "DATA_ERROR",   "DATA_ERROR_MAGIC",
    "IO_ERROR",     "UNEXPECTED_EOF",
    "OUTBUFF_FULL", "CONFIG_ERROR",
    "???",          "???",
    "???",          "???",
    "???",          "???",
};

// open_mode 0 opens path (null or "" is standard input or output), 1 wraps
// the descriptor fd. Every failure gives null without a code.
KPFILE *kpopen_or_kpdopen(const char *path, int fd, const char *mode, int open_mode) {
  if (mode == nullptr) return nullptr;

  bool writing = false;
  int blockSize100k = 9;
  int smallMode = 0;
  for (const char *m = mode; *m != '\0'; m++) {
    switch (*m) {
      case 'r':
        writing = false;
        break;
      case 'w':
        writing = true;
        break;
      case 's':
        smallMode = 1;
        break;
      default:
        if (*m >= '0' && *m <= '9') blockSize100k = *m - '0';
        break;
    }
  }

  char mode2[3] = {writing ? 'w' : 'r', 'b', '\0'};

  FILE *fp = nullptr;
  if (open_mode == 0) {
    if (path == nullptr || strcmp(path, "") == 0)
      fp = writing ? stdout : stdin;
    else
      fp = fopen(path, mode2);
  } else {
    fp = fdopen(fd, mode2);
  }
  if (fp == nullptr) return nullptr;

  int err;
  KPFILE *kp;
  if (writing) {
    if (blockSize100k < 1) blockSize100k = 1;
    if (blockSize100k > 9) blockSize100k = 9;
    kp = KP2_kpWriteOpen(&err, fp, blockSize100k, 0, 30);
  } else {
    char unused[KP_MAX_UNUSED];  // never read: the count is 0
    kp = KP2_kpReadOpen(&err, fp, 0, smallMode, unused, 0);
  }

  if (kp == nullptr) {
    if (fp != stdin && fp != stdout) fclose(fp);
    return nullptr;
  }
  return kp;
}

}  // namespace

KPFILE *KP2_kpopen(const char *path, const char *mode) {
  return kpopen_or_kpdopen(path, -1, mode, 0);
}

KPFILE *KP2_kpdopen(int fd, const char *mode) {
  return kpopen_or_kpdopen(nullptr, fd, mode, 1);
}

int KP2_kpread(KPFILE *b, void *buf, int len) {
  // A null handle is left to KP2_kpRead, which refuses it.
  if (b != nullptr && b->lastErr == KP_STREAM_END) return 0;
  int err;
  int nread = KP2_kpRead(&err, b, buf, len);
  if (err == KP_OK || err == KP_STREAM_END) return nread;
  return -1;
}

int KP2_kpwrite(KPFILE *b, void *buf, int len) {
  int err;
  KP2_kpWrite(&err, b, buf, len);
  if (err == KP_OK) return len;
  return -1;
}

int KP2_kpflush(KPFILE *) {
  return 0;
}

void KP2_kpclose(KPFILE *b) {
  if (b == nullptr) return;
  FILE *fp = b->handle;
  int err;
  if (b->writing) {
    KP2_kpWriteClose(&err, b, 0, nullptr, nullptr);
    if (err != KP_OK) {
      KP2_kpWriteClose(&err, b, 1, nullptr, nullptr);
      if (err != KP_OK) {
        // Both closes refuse a handle whose FILE has its error indicator set,
        // before looking at abandon. The FILE is closed below, so nothing could
        // ever release the handle: end the stream and free it here.
        releaseWriteHandle(b);
      }
    }
  } else {
    KP2_kpReadClose(&err, b);
  }
  if (fp != stdin && fp != stdout) fclose(fp);
}

const char *KP2_kperror(KPFILE *b, int *errnum) {
  // A null handle or errnum is outside the contract; answer without crashing.
  int err = b != nullptr ? b->lastErr : KP_PARAM_ERROR;
  if (err > 0) err = 0;
  if (errnum != nullptr) *errnum = err;
  if (-err >= 16) return "???";
  return kperrorstrings[-err];
}
