// The types of the module: the two stream types and the block index handle.
#ifndef KP2_PY_TYPES_H
#define KP2_PY_TYPES_H

#include <Python.h>

extern PyTypeObject kp2_compressor_type;
extern PyTypeObject kp2_decompressor_type;
extern PyTypeObject kp2_index_type;

// The functions that make an index handle (index.cpp).
extern PyMethodDef kp2_index_functions[];

#endif  // KP2_PY_TYPES_H
