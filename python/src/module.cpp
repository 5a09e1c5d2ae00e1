// The extension module kp2._kp2: the stream types, the block index, the line
// splitter, the error type and the library version.
#include <Python.h>

#include "errors.h"
#include "kplib.h"
#include "reused_buffer.h"
#include "types.h"

namespace {

PyObject *library_version(PyObject *, PyObject *) {
  return PyUnicode_FromString(KP2_kplibVersion());
}

PyObject *error_for(PyObject *, PyObject *arg) {
  // PyLong_AsLong gives -1 both for a failed conversion and for the number -1, so the check below
  // also asks whether an exception is pending: a str argument stops there with TypeError, while a
  // plain -1 goes on to kp2_error_for.
  int code = static_cast<int>(PyLong_AsLong(arg));
  if (code == -1 && PyErr_Occurred()) return nullptr;
  return kp2_error_for(code);
}

PyMethodDef module_methods[] = {
    {"library_version", library_version, METH_NOARGS,
     "library_version() -> str\n\nThe version string of the compression library."},
    {"_error_for", error_for, METH_O, "A kp2.Error for a library status code."},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 is the module's state size: it keeps its state in C globals, such as the static type
// objects and kp2_error_type, and so has no per-module storage.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "kp2._kp2",
    "Native part of the kp2 package.",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// PyType_Ready comes first because it fills in the inherited slots and the method dictionary that
// instances rely on. PyModule_AddObject takes over a reference only when it succeeds, hence the
// increment before it and the decrement on failure.
bool add_type(PyObject *module, const char *name, PyTypeObject *type) {
  if (PyType_Ready(type) < 0) return false;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject *>(type)) < 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

// The module gets its own reference; the one kp2_error_type holds stays.
bool add_error_type(PyObject *module) {
  Py_INCREF(kp2_error_type);
  if (PyModule_AddObject(module, "Error", kp2_error_type) < 0) {
    Py_DECREF(kp2_error_type);
    return false;
  }
  return true;
}

// The chain stops at the first constant that fails, with its exception still set for PyInit__kp2
// to pass on.
bool add_constants(PyObject *module) {
  return PyModule_AddIntConstant(module, "DATA_ERROR", KP_DATA_ERROR) == 0 &&
         PyModule_AddIntConstant(module, "DATA_ERROR_MAGIC", KP_DATA_ERROR_MAGIC) == 0 &&
         PyModule_AddIntConstant(module, "UNEXPECTED_EOF", KP_UNEXPECTED_EOF) == 0 &&
         PyModule_AddIntConstant(module, "INDEX_CHECK_SPAN", KP_INDEX_CHECK_SPAN) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit__kp2(void) {
  PyObject *module = PyModule_Create(&module_def);
  if (module == nullptr) return nullptr;
  // Order matters at the start: add_error_type increments kp2_error_type without a null check, so
  // the type has to be created before it.
  if (!kp2_create_error_type() || !add_error_type(module) ||
      !add_type(module, "KP2Compressor", &kp2_compressor_type) ||
      !add_type(module, "KP2Decompressor", &kp2_decompressor_type) ||
      !add_type(module, "_Index", &kp2_index_type) ||
      !add_type(module, "_ReusedBuffer", &kp2_reused_buffer_type) ||
      PyModule_AddFunctions(module, kp2_reused_buffer_functions) < 0 ||
      PyModule_AddFunctions(module, kp2_index_functions) < 0 ||
      PyModule_AddFunctions(module, kp2_index_scan_functions) < 0 ||
      PyModule_AddFunctions(module, kp2_index_chain_functions) < 0 ||
      PyModule_AddFunctions(module, kp2_lines_functions) < 0 || !add_constants(module) ||
      !kp2_add_index_scan_constants(module) || !kp2_add_index_chain_constants(module)) {
    // Dropping the half-filled module also releases the references it took over; the null return
    // then makes the import raise the pending exception.
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
