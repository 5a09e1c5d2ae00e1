// KP2Decompressor: one compressed stream decoded from data given in pieces.
#include <Python.h>
#include <structmember.h>

#include <cstring>

#include "args.h"
#include "errors.h"
#include "object_lock.h"
#include "types.h"
#include "windows.h"

namespace {

struct Decompressor {
  PyObject_HEAD kp_stream strm;
  PyThread_type_lock lock;
  bool open;         // strm is initialised and not yet ended
  char eof;          // the stream's end has been read
  char needs_input;  // more output needs more input
  int error;         // the library's verdict once it failed: every call repeats it
  PyObject *unused_data;
  char *pending;  // input given but not yet taken by the library
  size_t pending_size;
};

PyObject *Decompressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  static const char *keywords[] = {"threads", nullptr};
  PyObject *threads_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$O:KP2Decompressor",
                                   const_cast<char **>(keywords), &threads_arg))
    return nullptr;
  int threads;
  if (!kp2_parse_threads(threads_arg, &threads)) return nullptr;

  auto *self = reinterpret_cast<Decompressor *>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->needs_input = 1;
  self->unused_data = PyBytes_FromStringAndSize(nullptr, 0);
  self->lock = PyThread_allocate_lock();
  if (self->unused_data == nullptr || self->lock == nullptr) {
    Py_DECREF(self);
    return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  }
  int ret = KP2_kpDecompressInitMT(&self->strm, 0, 0, threads);
  if (ret != KP_OK) {
    Py_DECREF(self);
    return kp2_raise_library_error(ret);
  }
  self->open = true;
  return reinterpret_cast<PyObject *>(self);
}

// Frees the library's stream as soon as it has nothing more to give.
void end_stream(Decompressor *self) {
  if (!self->open) return;
  KP2_kpDecompressEnd(&self->strm);
  self->open = false;
}

void Decompressor_dealloc(Decompressor *self) {
  end_stream(self);
  if (self->lock != nullptr) PyThread_free_lock(self->lock);
  PyMem_Free(self->pending);
  Py_XDECREF(self->unused_data);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject *>(self));
}

// Makes pending hold size bytes from data, which may lie inside pending.
bool keep_pending(Decompressor *self, const char *data, size_t size) {
  if (data == self->pending) {
    self->pending_size = size;
    return true;
  }
  if (self->pending != nullptr && data > self->pending &&
      data < self->pending + self->pending_size) {
    memmove(self->pending, data, size);
    self->pending_size = size;
    return true;
  }
  char *copy = static_cast<char *>(PyMem_Malloc(size == 0 ? 1 : size));
  if (copy == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  memcpy(copy, data, size);
  PyMem_Free(self->pending);
  self->pending = copy;
  self->pending_size = size;
  return true;
}

// Appends data to pending; false with MemoryError.
bool append_pending(Decompressor *self, const char *data, size_t size) {
  if (size > PY_SSIZE_T_MAX - self->pending_size) {
    PyErr_NoMemory();
    return false;
  }
  auto *grown = static_cast<char *>(PyMem_Realloc(self->pending, self->pending_size + size));
  if (grown == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  memcpy(grown + self->pending_size, data, size);
  self->pending = grown;
  self->pending_size += size;
  return true;
}

// Decodes until the input runs dry, the output reaches its limit or the
// stream ends. The library's status, or 1 when growing the output failed.
int run(Decompressor *self, InputWindow &input, OutputBuffer &output) {
  for (;;) {
    input.offer(&self->strm);
    output.offer(&self->strm);
    int ret;
    Py_BEGIN_ALLOW_THREADS ret = KP2_kpDecompress(&self->strm);
    Py_END_ALLOW_THREADS input.take(&self->strm);
    output.take(&self->strm);
    if (ret != KP_OK) return ret;
    if (self->strm.avail_out > 0) {
      // Room was left: the library stopped for want of input, unless the
      // offered input was only one piece of a larger buffer.
      if (input.left() == 0 || self->strm.avail_in > 0) return KP_OK;
      continue;
    }
    if (output.at_limit()) return KP_OK;
    if (!output.grow()) return 1;
  }
}

// Records how the call left the stream: end, leftover input, needs_input.
bool settle(Decompressor *self, const InputWindow &input, int ret, bool limited) {
  if (ret == KP_STREAM_END) {
    self->eof = 1;
    self->needs_input = 0;
    end_stream(self);
    PyObject *rest = PyBytes_FromStringAndSize(input.rest(), static_cast<Py_ssize_t>(input.left()));
    if (rest == nullptr) return false;
    Py_SETREF(self->unused_data, rest);
    self->pending_size = 0;
    return true;
  }
  if (!keep_pending(self, input.rest(), input.left())) return false;
  // With the input used up and the output full at its limit, the library may
  // still hold output for the next call.
  self->needs_input = input.left() == 0 && !(limited && self->strm.avail_out == 0);
  return true;
}

PyObject *decompress_locked(Decompressor *self, const char *data, size_t size,
                            Py_ssize_t max_length) {
  if (self->eof) {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    return nullptr;
  }
  if (self->error != 0) return kp2_raise_library_error(self->error);
  if (self->pending_size > 0) {
    if (!append_pending(self, data, size)) return nullptr;
    data = self->pending;
    size = self->pending_size;
  }
  InputWindow input(data, size);
  OutputBuffer output(max_length);
  Py_ssize_t hint = size > PY_SSIZE_T_MAX / 4 ? PY_SSIZE_T_MAX : static_cast<Py_ssize_t>(size) * 4;
  if (!output.reserve(hint)) return nullptr;
  int ret = run(self, input, output);
  if (ret < 0 || ret == 1) {
    self->error = ret < 0 ? ret : KP_MEM_ERROR;
    end_stream(self);
    return ret < 0 ? kp2_raise_library_error(ret) : nullptr;
  }
  if (!settle(self, input, ret, max_length >= 0)) return nullptr;
  return output.release();
}

PyObject *Decompressor_decompress(Decompressor *self, PyObject *args, PyObject *kwargs) {
  static const char *keywords[] = {"data", "max_length", nullptr};
  Py_buffer data;
  Py_ssize_t max_length = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", const_cast<char **>(keywords),
                                   &data, &max_length))
    return nullptr;
  PyObject *result;
  {
    ObjectLock lock(self->lock);
    result = decompress_locked(self, static_cast<const char *>(data.buf),
                               static_cast<size_t>(data.len), max_length < 0 ? -1 : max_length);
  }
  PyBuffer_Release(&data);
  return result;
}

PyObject *Decompressor_get_unused_data(Decompressor *self, void *) {
  ObjectLock lock(self->lock);
  Py_INCREF(self->unused_data);
  return self->unused_data;
}

PyMethodDef decompressor_methods[] = {
    {"decompress",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Decompressor_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1) -> bytes\n\n"
     "Decompress data, returning the bytes decoded so far. With max_length 0 or more, "
     "at most that many bytes are returned and the rest of the input is kept for the next "
     "call (pass b'' to continue)."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef decompressor_members[] = {
    {const_cast<char *>("eof"), T_BOOL, offsetof(Decompressor, eof), READONLY,
     const_cast<char *>("True once the end of the stream has been read.")},
    {const_cast<char *>("needs_input"), T_BOOL, offsetof(Decompressor, needs_input), READONLY,
     const_cast<char *>("False when decompress() can give more output without more input.")},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef decompressor_getset[] = {
    {const_cast<char *>("unused_data"), reinterpret_cast<getter>(Decompressor_get_unused_data),
     nullptr, const_cast<char *>("The data found after the end of the stream."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject kp2_decompressor_type = [] {
  PyTypeObject t{};
  reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;  // a static type is never freed
  t.tp_name = "kp2.KP2Decompressor";
  t.tp_basicsize = sizeof(Decompressor);
  t.tp_dealloc = reinterpret_cast<destructor>(Decompressor_dealloc);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc =
      "KP2Decompressor(*, threads=1)\n\n"
      "Decompress one stream incrementally. After its end, decompress() raises EOFError and "
      "unused_data holds what followed the stream.";
  t.tp_methods = decompressor_methods;
  t.tp_members = decompressor_members;
  t.tp_getset = decompressor_getset;
  t.tp_new = Decompressor_new;
  return t;
}();
