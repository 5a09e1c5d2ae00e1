// Private helpers of the compressed-file handles.
#ifndef KPLIB_FILE_H
#define KPLIB_FILE_H

#include "kplib_private.h"

// How the handle functions report a status: the code goes to *kperror when that
// is not null and to the handle's lastErr when the handle is not null.
inline void kpFileReport(int *kperror, kpFile *b, int code) {
  if (kperror != nullptr) *kperror = code;
  if (b != nullptr) b->lastErr = code;
}

#endif  // KPLIB_FILE_H
