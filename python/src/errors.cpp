#include "errors.h"

#include "api/file_handle.h"

PyObject *kp2_error_type = nullptr;

namespace {

// The library keeps its status texts behind KP2_kperror, which reads the code
// of a handle: ask it with a record that carries nothing but that code.
const char *library_text(int code) {
  kpFile record{};
  record.lastErr = code;
  int errnum = 0;
  return KP2_kperror(&record, &errnum);
}

}  // namespace

bool kp2_create_error_type() {
  kp2_error_type = PyErr_NewExceptionWithDoc(
      "kp2.Error",
      "Raised for compressed data the library rejects. errno is the library's "
      "status code and strerror its text, such as 'DATA_ERROR'.",
      PyExc_OSError, nullptr);
  return kp2_error_type != nullptr;
}

PyObject *kp2_error_for(int code) {
  return PyObject_CallFunction(kp2_error_type, "is", code, library_text(code));
}

PyObject *kp2_raise_library_error(int code) {
  PyObject *error = kp2_error_for(code);
  if (error != nullptr) {
    PyErr_SetObject(kp2_error_type, error);
    Py_DECREF(error);
  }
  return nullptr;
}
