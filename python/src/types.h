// The two stream types of the module.
#ifndef KP2_PY_TYPES_H
#define KP2_PY_TYPES_H

#include <Python.h>

extern PyTypeObject kp2_compressor_type;
extern PyTypeObject kp2_decompressor_type;

#endif  // KP2_PY_TYPES_H
