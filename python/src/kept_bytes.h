// The bytes object the scan and the stitch decode blocks straight into,
// without the GIL (taken only to grow it); handed to Python as it is.
#ifndef KP2_PY_KEPT_BYTES_H
#define KP2_PY_KEPT_BYTES_H

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "index/segment_scan.h"
#include "reused_buffer.h"

struct KeptBytes {
  PyObject *bytes = nullptr;  // of size cap; the first len bytes are kept
  ReusedPiece piece;          // in place of bytes, with reused
  bool reused = false;
  std::size_t len = 0;
  std::size_t cap = 0;
  ScanKeep keep{};

  // Made with the GIL held, with room for about `expected` bytes (memory
  // not written to is not taken from the system). With reused, the bytes
  // go into memory the process reuses, and take() gives a _ReusedBuffer.
  explicit KeptBytes(std::size_t expected, bool reused = false);
  ~KeptBytes();
  KeptBytes(const KeptBytes &) = delete;
  KeptBytes &operator=(const KeptBytes &) = delete;

  // The bytes kept, as a bytes object or a _ReusedBuffer (a new reference);
  // null with an exception set. The GIL must be held.
  PyObject *take();
};

#endif  // KP2_PY_KEPT_BYTES_H
