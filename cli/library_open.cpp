// Opening the library's handles. Counting the processors for a thread count
// of 0 reads system files that may be missing, which leaves errno changed;
// a successful open keeps it as it was, because later diagnoses print the
// platform's reason from errno and must read as with one thread.
#include "library_open.h"

#include <cerrno>

#include "state.h"

namespace kpak2 {

KPFILE *openCompressedWriter(int *kperr, FILE *zStream) {
  int savedErrno = errno;
  KPFILE *kpf = KP2_kpWriteOpenMT(kperr, zStream, blockSize100k, verbosity, workFactor, numThreads);
  if (*kperr == KP_OK) errno = savedErrno;
  return kpf;
}

KPFILE *openCompressedReader(int *kperr, FILE *zStream, void *unused, int nUnused) {
  int savedErrno = errno;
  KPFILE *kpf = KP2_kpReadOpenMT(kperr, zStream, verbosity, smallMode, unused, nUnused, numThreads);
  if (*kperr == KP_OK) errno = savedErrno;
  return kpf;
}

}  // namespace kpak2
