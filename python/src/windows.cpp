/*
 * Feeds a kp_stream from one buffer and collects its output in another, in pieces of at most
 * kMaxWindow bytes. Each offer points the stream at the next piece and remembers its size; the
 * take after the library call uses what is left to advance the position.
 */
#include "windows.h"

#include <algorithm>

namespace {

// The first output buffer is rounded up to this; later ones double.
constexpr Py_ssize_t kMinOutput = 32 * 1024;

}  // namespace

void InputWindow::offer(kp_stream *s) {
  offered_ = static_cast<unsigned>(std::min(left(), kMaxWindow));
  s->next_in = const_cast<char *>(rest());
  s->avail_in = offered_;
}

void InputWindow::take(const kp_stream *s) {
  // With 100 bytes offered and 30 left, the position moves by 70.
  pos_ += offered_ - s->avail_in;
  offered_ = s->avail_in;
}

bool OutputBuffer::reserve(Py_ssize_t hint) {
  Py_ssize_t size = std::max(hint, kMinOutput);
  // A limit below the minimum wins: hint 100 with limit 1000 gives 1000 bytes.
  if (limit_ >= 0) size = std::min(size, limit_);
  if (size <= capacity()) return true;
  if (bytes_ == nullptr) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, size);
    return bytes_ != nullptr;
  }
  return _PyBytes_Resize(&bytes_, size) == 0;
}

bool OutputBuffer::grow() {
  Py_ssize_t size = capacity();
  if (size > PY_SSIZE_T_MAX / 2) {
    PyErr_NoMemory();
    return false;
  }
  return reserve(size * 2);
}

void OutputBuffer::offer(kp_stream *s) {
  Py_ssize_t room = capacity() - used_;
  offered_ = static_cast<unsigned>(std::min(static_cast<size_t>(room), kMaxWindow));
  // With a limit of 0 nothing is allocated, so the stream gets a valid address with no room.
  s->next_out = bytes_ == nullptr ? &empty_ : PyBytes_AS_STRING(bytes_) + used_;
  s->avail_out = offered_;
}

void OutputBuffer::take(const kp_stream *s) {
  used_ += offered_ - s->avail_out;
  offered_ = s->avail_out;
}

PyObject *OutputBuffer::release() {
  if (bytes_ == nullptr) return PyBytes_FromStringAndSize(nullptr, 0);
  if (used_ != capacity() && _PyBytes_Resize(&bytes_, used_) != 0) return nullptr;
  PyObject *result = bytes_;
  bytes_ = nullptr;
  return result;
}
