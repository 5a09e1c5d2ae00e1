/*
 * Turns optional Python arguments into C ints: each parser stores its default, returns at once for
 * a null argument, and otherwise converts through as_long and applies its own range and overflow
 * rules.
 */
#include "args.h"

#include <climits>

namespace {

// The integer value of an index-like object; TypeError for anything else.
// overflow is -1 or 1 when the value does not fit a long.
bool as_long(PyObject *value, const char *name, long *out, int *overflow) {
  PyObject *index = PyNumber_Index(value);
  if (index == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.100s", name,
                 Py_TYPE(value)->tp_name);
    return false;
  }
  *out = PyLong_AsLongAndOverflow(index, overflow);
  Py_DECREF(index);
  // -1 is also a legitimate value, so it means failure only with an exception pending.
  return !(*out == -1 && PyErr_Occurred());
}

}  // namespace

bool kp2_parse_level(PyObject *value, int *level) {
  *level = 9;
  if (value == nullptr) return true;
  long n;
  int overflow;
  if (!as_long(value, "compresslevel", &n, &overflow)) return false;
  if (overflow != 0 || n < 1 || n > 9) {
    PyErr_SetString(PyExc_ValueError, "compresslevel must be between 1 and 9");
    return false;
  }
  *level = static_cast<int>(n);
  return true;
}

bool kp2_parse_threads(PyObject *value, int *threads) {
  *threads = 1;
  if (value == nullptr) return true;
  long n;
  int overflow;
  if (!as_long(value, "threads", &n, &overflow)) return false;
  // On overflow n is -1 whichever way the value was too large, so its sign counts only when
  // overflow is 0.
  if (overflow < 0 || (overflow == 0 && n < 0)) {
    PyErr_SetString(PyExc_ValueError, "threads must be 0 (every processor) or more");
    return false;
  }
  *threads = overflow > 0 || n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return true;
}
