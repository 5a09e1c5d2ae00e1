// Loading a saved index for an input given by a descriptor: its size and
// check spans are read with pread.
#include "index_data.h"
#include "index_fd.h"

// Measures the input, reads its first and last check spans, then hands the size and both spans to
// KP2_kpIndexLoad, which does the loading without seeing the descriptor. *index is cleared before
// the other arguments are looked at, so a refusal leaves it null.
extern "C" KP_API int KP2_kpIndexLoadFd(KPINDEX **index, const char *form,
                                        unsigned long long formLen, int fd, const kp_hooks *hooks) {
  if (index == nullptr) return KP_PARAM_ERROR;
  *index = nullptr;
  UInt64 size = 0;
  if (fd < 0 || !fdInputSize(fd, &size)) return KP_PARAM_ERROR;
  IndexHooks h = resolveHooks(hooks);
  std::size_t span = checkSpan(size);
  unsigned char *head = nullptr;
  unsigned char *tail = nullptr;
  if (span > 0) {
    head = static_cast<unsigned char *>(indexTake(h, span));
    tail = static_cast<unsigned char *>(indexTake(h, span));
  }
  int rc = KP_OK;
  if (span > 0 && (head == nullptr || tail == nullptr)) rc = KP_MEM_ERROR;
  if (rc == KP_OK && span > 0) {
    long long a = preadAll(fd, 0, head, span);
    long long b = preadAll(fd, size - span, tail, span);
    // A negative count is a failed read; a short one means the input ended before the size
    // measured above.
    if (a < 0 || b < 0)
      rc = KP_IO_ERROR;
    else if (UInt64(a) != span || UInt64(b) != span)
      rc = KP_UNEXPECTED_EOF;
  }
  if (rc == KP_OK)
    rc = KP2_kpIndexLoad(index, reinterpret_cast<const char *>(form), formLen, size,
                         reinterpret_cast<const char *>(head), reinterpret_cast<const char *>(tail),
                         hooks);
  // Both buffers go back on success and on failure alike.
  indexGive(h, head);
  indexGive(h, tail);
  return rc;
}
