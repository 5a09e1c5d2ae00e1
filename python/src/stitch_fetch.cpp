// The stitch's reads through a Python callable.
#include "stitch_fetch.h"

#include <cstring>

long long fetch_bytes(void *ctx, std::uint64_t offset, unsigned char *buf, std::size_t len) {
  auto *f = static_cast<Fetcher *>(ctx);
  // Works whether or not the calling thread already holds the GIL.
  PyGILState_STATE gil = PyGILState_Ensure();
  long long got = -1;
  // After one failure every later read returns -1 without calling Python, so the first exception
  // is not overwritten.
  if (!f->failed) {
    PyObject *data = PyObject_CallFunction(f->fetch, "KK", static_cast<unsigned long long>(offset),
                                           static_cast<unsigned long long>(len));
    // A longer result would overrun buf; a shorter one is accepted and its length returned.
    if (data != nullptr && PyBytes_Check(data) &&
        static_cast<std::size_t>(PyBytes_GET_SIZE(data)) <= len) {
      got = PyBytes_GET_SIZE(data);
      std::memcpy(buf, PyBytes_AS_STRING(data), static_cast<std::size_t>(got));
    } else if (data != nullptr) {
      PyErr_SetString(PyExc_ValueError, "fetch must return bytes, at most the length asked");
    }
    Py_XDECREF(data);
    if (got < 0) {
      f->failed = true;
      // Moves the exception out of this thread's state, so that restore can raise it in another.
      PyErr_Fetch(&f->type, &f->value, &f->traceback);
    }
  }
  PyGILState_Release(gil);
  return got;
}
