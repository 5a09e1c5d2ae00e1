// Decoded bytes whose memory the process reuses (reused_buffer.cpp).
#ifndef KP2_PY_REUSED_BUFFER_H
#define KP2_PY_REUSED_BUFFER_H

#include <Python.h>

#include <cstddef>

extern PyTypeObject kp2_reused_buffer_type;
// _find, bytes.find for any buffer.
extern PyMethodDef kp2_reused_buffer_functions[];

// A buffer of n bytes, not yet written (*data gets them); null with
// MemoryError. The GIL must be held.
PyObject *kp2_reused_buffer_new(std::size_t n, char **data);

#endif  // KP2_PY_REUSED_BUFFER_H
