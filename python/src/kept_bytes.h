// A growing buffer that the scan and the stitch put the bytes of decoded
// blocks into, without the GIL; handed to Python as one bytes object.
#ifndef KP2_PY_KEPT_BYTES_H
#define KP2_PY_KEPT_BYTES_H

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "index/segment_scan.h"

struct KeptBytes {
  char *data = nullptr;
  std::size_t len = 0;
  std::size_t cap = 0;
  ScanKeep keep{};

  KeptBytes();
  ~KeptBytes();
  KeptBytes(const KeptBytes &) = delete;
  KeptBytes &operator=(const KeptBytes &) = delete;

  // A new bytes object of what is kept; null with an exception set.
  PyObject *take();
};

#endif  // KP2_PY_KEPT_BYTES_H
