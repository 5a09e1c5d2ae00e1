// Checks of the arguments the compressor and decompressor types take.
#ifndef KP2_PY_ARGS_H
#define KP2_PY_ARGS_H

#include <Python.h>

// compresslevel: an integer 1 to 9; null means the default 9. False with
// TypeError or ValueError set.
bool kp2_parse_level(PyObject *value, int *level);

// threads: an integer 0 or more; null means the default 1. Counts beyond an
// int are passed on as the largest int, which the library caps anyway.
bool kp2_parse_threads(PyObject *value, int *threads);

#endif  // KP2_PY_ARGS_H
