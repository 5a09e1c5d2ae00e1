// The diagnostics sink of the engines.
#include "common/diag.h"

#include <cstdarg>
#include <cstdio>

// Formats messages to stderr or, given a KpDiag, appends them to its caller-supplied buffer until
// one does not fit; later ones are dropped until kpDiagClear.
void kpDiag(KpDiag *d, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (d == nullptr) {
    std::vfprintf(stderr, fmt, ap);
  } else if (!d->overflowed) {
    std::uint32_t room = d->cap - d->len;
    int n = std::vsnprintf(d->text + d->len, room, fmt, ap);
    // The count excludes the terminator, so with room for 10, 9 characters fit and 10 overflow.
    if (n < 0 || std::uint32_t(n) >= room) {
      d->overflowed = true;
    } else {
      d->len += std::uint32_t(n);
    }
  }
  va_end(ap);
}

void kpDiagAttach(KpDiag *d, char *buf, std::uint32_t cap) {
  d->text = buf;
  d->cap = cap;
  kpDiagClear(d);
}

void kpDiagClear(KpDiag *d) {
  d->len = 0;
  d->overflowed = false;
  if (d->cap > 0) d->text[0] = '\0';
}
