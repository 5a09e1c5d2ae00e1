// KP2Compressor: one compressed stream made from data given in pieces.
#include <Python.h>

#include "args.h"
#include "errors.h"
#include "object_lock.h"
#include "types.h"
#include "windows.h"

namespace {

struct Compressor {
  PyObject_HEAD kp_stream strm;
  PyThread_type_lock lock;
  bool open;  // strm is initialised and not yet ended
};

// The work factor kpak2 uses, so that both write the same bytes.
constexpr int kWorkFactor = 30;

PyObject *Compressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  static const char *keywords[] = {"compresslevel", "threads", nullptr};
  PyObject *level_arg = nullptr;
  PyObject *threads_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$O:KP2Compressor",
                                   const_cast<char **>(keywords), &level_arg, &threads_arg))
    return nullptr;
  int level, threads;
  if (!kp2_parse_level(level_arg, &level) || !kp2_parse_threads(threads_arg, &threads))
    return nullptr;

  auto *self = reinterpret_cast<Compressor *>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->lock = PyThread_allocate_lock();
  if (self->lock == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  int ret = KP2_kpCompressInitMT(&self->strm, level, 0, kWorkFactor, threads);
  if (ret != KP_OK) {
    Py_DECREF(self);
    return kp2_raise_library_error(ret);
  }
  self->open = true;
  return reinterpret_cast<PyObject *>(self);
}

void Compressor_dealloc(Compressor *self) {
  if (self->open) KP2_kpCompressEnd(&self->strm);
  if (self->lock != nullptr) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free(reinterpret_cast<PyObject *>(self));
}

// Runs action over input until the library has taken all of it (KP_RUN) or
// ended the stream (KP_FINISH), gathering the output. Null with an exception.
PyObject *drive(Compressor *self, const char *data, size_t size, int action) {
  // The library counts a run step that can do nothing as a misuse.
  if (action == KP_RUN && size == 0) return PyBytes_FromStringAndSize(nullptr, 0);
  InputWindow input(data, size);
  OutputBuffer output(-1);
  if (!output.reserve(static_cast<Py_ssize_t>(size / 4))) return nullptr;
  for (;;) {
    input.offer(&self->strm);
    output.offer(&self->strm);
    int ret;
    Py_BEGIN_ALLOW_THREADS ret = KP2_kpCompress(&self->strm, action);
    Py_END_ALLOW_THREADS input.take(&self->strm);
    output.take(&self->strm);
    if (ret < 0) return kp2_raise_library_error(ret);
    if (action == KP_FINISH ? ret == KP_STREAM_END : input.left() == 0) break;
    if (self->strm.avail_out == 0 && !output.grow()) return nullptr;
  }
  return output.release();
}

PyObject *Compressor_compress(Compressor *self, PyObject *args) {
  Py_buffer data;
  if (!PyArg_ParseTuple(args, "y*:compress", &data)) return nullptr;
  PyObject *result = nullptr;
  {
    ObjectLock lock(self->lock);
    if (!self->open)
      PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
    else
      result =
          drive(self, static_cast<const char *>(data.buf), static_cast<size_t>(data.len), KP_RUN);
  }
  PyBuffer_Release(&data);
  return result;
}

PyObject *Compressor_flush(Compressor *self, PyObject *) {
  ObjectLock lock(self->lock);
  if (!self->open) {
    PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
    return nullptr;
  }
  PyObject *result = drive(self, nullptr, 0, KP_FINISH);
  // Finished or failed, the stream takes no more data; its memory goes now.
  KP2_kpCompressEnd(&self->strm);
  self->open = false;
  return result;
}

PyMethodDef compressor_methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(Compressor_compress), METH_VARARGS,
     "compress(data) -> bytes\n\nCompress data, returning the compressed bytes ready so far "
     "(often none)."},
    {"flush", reinterpret_cast<PyCFunction>(Compressor_flush), METH_NOARGS,
     "flush() -> bytes\n\nEnd the stream, returning the remaining compressed bytes. The "
     "compressor cannot be used afterwards."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject kp2_compressor_type = [] {
  PyTypeObject t{};
  reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;  // a static type is never freed
  t.tp_name = "kp2.KP2Compressor";
  t.tp_basicsize = sizeof(Compressor);
  t.tp_dealloc = reinterpret_cast<destructor>(Compressor_dealloc);
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc =
      "KP2Compressor(compresslevel=9, *, threads=1)\n\n"
      "Compress data incrementally into one stream. compresslevel 1 to 9 is the block "
      "size in units of 100 000 bytes; threads as for compress().";
  t.tp_methods = compressor_methods;
  t.tp_new = Compressor_new;
  return t;
}();
