// The stitch's reads of the input, through a Python callable
// fetch(offset, length) -> bytes; its first exception is kept and raised
// when the stitch returns, whichever thread the read came from.
#ifndef KP2_PY_STITCH_FETCH_H
#define KP2_PY_STITCH_FETCH_H

#include <Python.h>

#include <cstddef>
#include <cstdint>

struct Fetcher {
  PyObject *fetch;
  bool failed;
  PyObject *type, *value, *traceback;

  void restore() {
    if (failed) PyErr_Restore(type, value, traceback);
  }
};

// A StitchFetch over a Fetcher; takes the GIL for the call.
long long fetch_bytes(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len);

#endif  // KP2_PY_STITCH_FETCH_H
