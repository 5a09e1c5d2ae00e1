// Where the engines' progress diagnostics go: standard error, or a fixed
// buffer of a worker's that the parallel engine hands on in block order.
#ifndef KP_DIAG_H
#define KP_DIAG_H

#include <cstdint>

struct KpDiag {
  char *text;  // owned by whoever set the sink up; never grown here
  std::uint32_t len;
  std::uint32_t cap;
  bool overflowed;  // text was cut short: the buffer was too small
};

// Appends to the sink, or writes to standard error when the sink is null.
void kpDiag(KpDiag *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Points the sink at a buffer of cap bytes and empties it.
void kpDiagAttach(KpDiag *d, char *buf, std::uint32_t cap);
void kpDiagClear(KpDiag *d);

#endif  // KP_DIAG_H
