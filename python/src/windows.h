// The input and output windows of a kp_stream, over buffers of any size.
#ifndef KP2_PY_WINDOWS_H
#define KP2_PY_WINDOWS_H

#include <Python.h>

#include <cstddef>

#include "kplib.h"

// The stream's counters are 32-bit; larger buffers are offered in pieces.
constexpr size_t kMaxWindow = size_t{1} << 30;

// Input taken from one caller buffer.
class InputWindow {
 public:
  InputWindow(const char *data, size_t size) : data_(data), size_(size) {}
  void offer(kp_stream *s);
  void take(const kp_stream *s);
  size_t left() const { return size_ - pos_; }
  const char *rest() const { return data_ + pos_; }

 private:
  const char *data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned offered_ = 0;
};

// Output gathered in a bytes object that grows as the library fills it, up
// to limit bytes (negative: no limit). Needs the interpreter lock except for
// offer and take.
class OutputBuffer {
 public:
  explicit OutputBuffer(Py_ssize_t limit) : limit_(limit) {}
  ~OutputBuffer() { Py_XDECREF(bytes_); }
  OutputBuffer(const OutputBuffer &) = delete;
  OutputBuffer &operator=(const OutputBuffer &) = delete;

  // Grows to about hint bytes (within the limit); false with MemoryError.
  bool reserve(Py_ssize_t hint);
  // Makes more room after the library filled what it had.
  bool grow();
  bool at_limit() const { return limit_ >= 0 && used_ >= limit_; }
  void offer(kp_stream *s);
  void take(const kp_stream *s);
  // The bytes written, as a new reference; null with an exception set.
  PyObject *release();

 private:
  Py_ssize_t capacity() const { return bytes_ == nullptr ? 0 : PyBytes_GET_SIZE(bytes_); }

  Py_ssize_t limit_;
  PyObject *bytes_ = nullptr;
  Py_ssize_t used_ = 0;
  unsigned offered_ = 0;
  char empty_ = 0;
};

#endif  // KP2_PY_WINDOWS_H
