// Decoded bytes whose memory the process reuses (reused_buffer.cpp).
#ifndef KP2_PY_REUSED_BUFFER_H
#define KP2_PY_REUSED_BUFFER_H

#include <Python.h>

#include <cstddef>

// Memory for a buffer: taken and given back with the GIL held.
struct ReusedPiece {
  char *data = nullptr;
  std::size_t cap = 0;
};
ReusedPiece kp2_reused_take(std::size_t n);  // data null when refused
void kp2_reused_give(ReusedPiece piece);

extern PyTypeObject kp2_reused_buffer_type;
// _find, bytes.find for any buffer.
extern PyMethodDef kp2_reused_buffer_functions[];

// A buffer of n bytes, not yet written (*data gets them); null with
// MemoryError. The GIL must be held.
PyObject *kp2_reused_buffer_new(std::size_t n, char **data);
// A buffer of the first len bytes of the piece, which it takes over (given
// back when the buffer cannot be made: null with MemoryError).
PyObject *kp2_reused_buffer_adopt(ReusedPiece piece, std::size_t len);

#endif  // KP2_PY_REUSED_BUFFER_H
