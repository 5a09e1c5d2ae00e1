// The module's exception type, and how a library status becomes it.
#ifndef KP2_PY_ERRORS_H
#define KP2_PY_ERRORS_H

#include <Python.h>

// kp2.Error, a subclass of OSError; set by the module initialisation.
extern PyObject *kp2_error_type;

// Creates kp2.Error; false with an exception set on failure.
bool kp2_create_error_type();

// A new kp2.Error instance for a library status: (code, the library's text).
PyObject *kp2_error_for(int code);

// Raises kp2.Error for a library status; always returns null.
PyObject *kp2_raise_library_error(int code);

#endif  // KP2_PY_ERRORS_H
