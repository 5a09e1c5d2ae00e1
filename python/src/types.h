// The types of the module: the two stream types and the block index handle.
#ifndef KP2_PY_TYPES_H
#define KP2_PY_TYPES_H

#include <Python.h>

extern PyTypeObject kp2_compressor_type;
extern PyTypeObject kp2_decompressor_type;
extern PyTypeObject kp2_index_type;

// The functions that make an index handle (index.cpp), and those that build
// one in pieces (index_scan.cpp).
extern PyMethodDef kp2_index_functions[];
extern PyMethodDef kp2_index_scan_functions[];
// Those that build an index and decode in one pass, as a chain (index_chain.cpp).
extern PyMethodDef kp2_index_chain_functions[];
// The line splitter of the Dask readers (lines.cpp).
extern PyMethodDef kp2_lines_functions[];
bool kp2_add_index_scan_constants(PyObject *module);
bool kp2_add_index_chain_constants(PyObject *module);

// An index handle owning index (freed when the handle cannot be made).
PyObject *kp2_wrap_index(struct kpIndex *index);

#endif  // KP2_PY_TYPES_H
