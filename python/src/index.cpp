// The block index handle kp2._kp2._Index: building, loading and saving an
// index, what it holds, and reads of blocks or byte ranges through it.
#include <Python.h>

#include <climits>

#include "args.h"
#include "errors.h"
#include "kplib.h"
#include "reused_buffer.h"
#include "types.h"

namespace {

// Owns one library index and turns it into Python values. Four module functions obtain the index
// from the library and hand it over through made() and kp2_wrap_index(), the one place that fills
// the field. The methods then only query it, so they take no lock even while the library runs with
// the GIL released. The caller's reference to the handle keeps dealloc from running in the middle
// of such a call.
struct Index {
  PyObject_HEAD KPINDEX *index;  // never null once made; read-only, so shared by threads
};

}  // namespace

// Takes ownership of index whatever happens: if the handle cannot be allocated the index is freed
// here, so a caller must not touch it after this call. _index_assemble in the chain code hands its
// finished index over the same way.
PyObject *kp2_wrap_index(KPINDEX *index) {
  auto *self = PyObject_New(Index, &kp2_index_type);
  if (self == nullptr) {
    KP2_kpIndexFree(index);
    return nullptr;
  }
  // PyObject_New leaves fields beyond the object header uninitialised, so this must be set before
  // anyone else sees the object, or dealloc would free a garbage pointer.
  self->index = index;
  return reinterpret_cast<PyObject *>(self);
}

namespace {

void Index_dealloc(Index *self) {
  // The index goes first, since its pointer lives in the memory freed next. PyObject_Free is the
  // counterpart of the PyObject_New in kp2_wrap_index.
  KP2_kpIndexFree(self->index);
  PyObject_Free(self);
}

// The result of a call that makes an index: the handle, or kp2.Error.
PyObject *made(int ret, KPINDEX *index) {
  // Callers start index at null, so on failure it is either still null, as when _index_load
  // refuses the ends, or whatever the library call left there. The GIL must be held by now,
  // because both outcomes create Python objects.
  if (ret != KP_OK) {
    KP2_kpIndexFree(index);
    return kp2_raise_library_error(ret);
  }
  return kp2_wrap_index(index);
}

bool parse_threads(PyObject *arg, int *threads) {
  if (!kp2_parse_threads(arg, threads)) return false;
  if (arg == nullptr) *threads = 0;
  return true;
}

PyObject *build_buffer(PyObject *, PyObject *args) {
  Py_buffer data;
  PyObject *threads_arg;
  if (!PyArg_ParseTuple(args, "y*O:_index_build_buffer", &data, &threads_arg)) return nullptr;
  int threads;
  if (!parse_threads(threads_arg, &threads)) {
    // Once parsing has succeeded the buffer view is held, so each later exit has to release it. A
    // failed PyArg_ParseTuple releases what it had already acquired.
    PyBuffer_Release(&data);
    return nullptr;
  }
  KPINDEX *index = nullptr;
  int ret;
  // The view keeps the exporter's memory in place while other threads run, and is released only
  // after the GIL is back. The macros open and close a brace block, which is why ret is declared
  // before them.
  Py_BEGIN_ALLOW_THREADS ret =
      KP2_kpIndexBuild(&index, static_cast<const char *>(data.buf),
                       static_cast<unsigned long long>(data.len), threads, nullptr);
  Py_END_ALLOW_THREADS PyBuffer_Release(&data);
  return made(ret, index);
}

PyObject *build_fd(PyObject *, PyObject *args) {
  int fd;
  PyObject *threads_arg;
  if (!PyArg_ParseTuple(args, "iO:_index_build_fd", &fd, &threads_arg)) return nullptr;
  int threads;
  if (!parse_threads(threads_arg, &threads)) return nullptr;
  KPINDEX *index = nullptr;
  int ret;
  Py_BEGIN_ALLOW_THREADS ret = KP2_kpIndexBuildFd(&index, fd, threads, nullptr);
  Py_END_ALLOW_THREADS return made(ret, index);
}

PyObject *build_path(PyObject *, PyObject *args) {
  PyObject *path;
  PyObject *threads_arg;
  // The converter accepts str, bytes or a path object and stores a new reference to a bytes
  // object, which this function has to drop on each path after parsing.
  if (!PyArg_ParseTuple(args, "O&O:_index_build_path", PyUnicode_FSConverter, &path, &threads_arg))
    return nullptr;
  int threads;
  if (!parse_threads(threads_arg, &threads)) {
    Py_DECREF(path);
    return nullptr;
  }
  KPINDEX *index = nullptr;
  int ret;
  Py_BEGIN_ALLOW_THREADS ret =
      KP2_kpIndexBuildPath(&index, PyBytes_AS_STRING(path), threads, nullptr);
  // The reference is dropped only after the call, since the library was reading the path straight
  // out of that bytes object.
  Py_END_ALLOW_THREADS Py_DECREF(path);
  return made(ret, index);
}

// _index_load(form, input_size, head, tail): a saved index checked against
// the input's size and its first and last bytes.
PyObject *load(PyObject *, PyObject *args) {
  Py_buffer form, head, tail;
  unsigned long long input_size;
  // The K format does no overflow check: an integer outside the range is reduced modulo 2^64, so
  // -1 arrives as the largest unsigned value.
  if (!PyArg_ParseTuple(args, "y*Ky*y*:_index_load", &form, &input_size, &head, &tail))
    return nullptr;
  KPINDEX *index = nullptr;
  int ret = KP_PARAM_ERROR;
  // An input shorter than the check span is covered whole by each end: for a 10-byte input below
  // the span, head and tail must both be 10 bytes long.
  unsigned long long span = input_size < KP_INDEX_CHECK_SPAN ? input_size : KP_INDEX_CHECK_SPAN;
  // Ends of the wrong length cannot belong to an input of that size.
  bool ends_fit = static_cast<unsigned long long>(head.len) == span &&
                  static_cast<unsigned long long>(tail.len) == span;
  // The library is given no length for head or tail, only input_size, so a shorter buffer has to
  // be turned away before the call or it could be read past its end.
  if (ends_fit) {
    Py_BEGIN_ALLOW_THREADS ret = KP2_kpIndexLoad(&index, static_cast<const char *>(form.buf),
                                                 static_cast<unsigned long long>(form.len),
                                                 input_size, static_cast<const char *>(head.buf),
                                                 static_cast<const char *>(tail.buf), nullptr);
    Py_END_ALLOW_THREADS
  } else {
    // A mismatch surfaces as kp2.Error with the data error status, not as ValueError, so callers
    // handle it like any other library failure.
    ret = KP_DATA_ERROR;
  }
  PyBuffer_Release(&form);
  PyBuffer_Release(&head);
  PyBuffer_Release(&tail);
  return made(ret, index);
}

// A tuple of the stream's fields, in the order of kp2.StreamInfo.
PyObject *stream_tuple(const kp_index_stream &s) {
  return Py_BuildValue("(KiIKK)", s.byteOffset, s.level, s.crc, s.firstBlock, s.blockCount);
}

PyObject *block_tuple(const kp_index_block &b) {
  return Py_BuildValue("(KKKKKI)", b.stream, b.bitOffset, b.bitLength, b.offset, b.size, b.crc);
}

PyObject *Index_streams(Index *self, PyObject *) {
  unsigned long long n = KP2_kpIndexStreamCount(self->index);
  // The list starts with n empty slots. PyList_SET_ITEM gives each item's reference to the list,
  // and dropping a partly filled list on failure is fine because list deallocation skips the empty
  // slots.
  PyObject *list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) return nullptr;
  for (unsigned long long i = 0; i < n; i++) {
    kp_index_stream s{};
    int ret = KP2_kpIndexStream(self->index, i, &s);
    PyObject *item = ret == KP_OK ? stream_tuple(s) : kp2_raise_library_error(ret);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject *Index_blocks(Index *self, PyObject *) {
  unsigned long long n = KP2_kpIndexBlockCount(self->index);
  PyObject *list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) return nullptr;
  for (unsigned long long i = 0; i < n; i++) {
    kp_index_block b{};
    int ret = KP2_kpIndexBlock(self->index, i, &b);
    PyObject *item = ret == KP_OK ? block_tuple(b) : kp2_raise_library_error(ret);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject *Index_sizes(Index *self, PyObject *) {
  return Py_BuildValue("(KKK)", KP2_kpIndexSize(self->index), KP2_kpIndexInputSize(self->index),
                       KP2_kpIndexTrailingSize(self->index));
}

PyObject *Index_find_block(Index *self, PyObject *arg) {
  unsigned long long offset = PyLong_AsUnsignedLongLong(arg);
  // The all-ones value is both the error return and a legitimate offset, so only a pending
  // exception tells them apart. A negative or too large integer raises OverflowError.
  if (offset == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(KP2_kpIndexFindBlock(self->index, offset));
}

PyObject *Index_save(Index *self, PyObject *) {
  unsigned long long size = KP2_kpIndexSavedSize(self->index);
  if (size > static_cast<unsigned long long>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  // Allocated without contents and written in place by the library, which is allowed while no
  // other code holds a reference to the bytes object.
  PyObject *form = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (form == nullptr) return nullptr;
  int ret = KP2_kpIndexSave(self->index, PyBytes_AS_STRING(form), size);
  if (ret != KP_OK) {
    Py_DECREF(form);
    return kp2_raise_library_error(ret);
  }
  return form;
}

// The decompressed size of blocks first to first + count; false with
// ValueError for a range outside the index.
bool blocks_size(KPINDEX *index, unsigned long long first, unsigned long long count,
                 unsigned long long *size) {
  unsigned long long n = KP2_kpIndexBlockCount(index);
  // Comparing count with n - first avoids the wraparound that first + count could suffer. With n =
  // 10 and first = 8, a count of 2 passes and 3 is refused. An empty range at first = 10 passes as
  // well.
  if (first > n || count > n - first) {
    PyErr_SetString(PyExc_ValueError, "block range outside the index");
    return false;
  }
  *size = 0;
  // Must return before the lookups below, where first + count - 1 would name a block before the
  // range, or wrap round when first is 0.
  if (count == 0) return true;
  kp_index_block a{}, b{};
  // The statuses are not looked at because both block numbers were checked against the block count
  // above. For blocks at offsets 0, 900 and 1800 with sizes 900, 900 and 400, first = 1 and count
  // = 2 give 1800 + 400 - 900 = 1300.
  KP2_kpIndexBlock(index, first, &a);
  KP2_kpIndexBlock(index, first + count - 1, &b);
  *size = b.offset + b.size - a.offset;
  return true;
}

// The output object of a read of size bytes, and where its bytes go: bytes,
// or with reused a buffer whose memory the process keeps for the next one.
PyObject *read_output(unsigned long long size, bool reused, char **dest) {
  // Checked before the casts, which would turn a larger size into a negative or truncated one.
  // dest is set only when an object is returned, and points into that object's own memory.
  if (size > static_cast<unsigned long long>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
  if (reused) return kp2_reused_buffer_new(static_cast<std::size_t>(size), dest);
  PyObject *out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (out != nullptr) *dest = PyBytes_AS_STRING(out);
  return out;
}

// Blocks decoded from src, which holds the input's bytes from src_base on,
// into bytes or a reused buffer.
PyObject *read_blocks_as(Index *self, PyObject *args, bool reused) {
  Py_buffer src;
  unsigned long long base, first, count;
  PyObject *threads_arg;
  if (!PyArg_ParseTuple(args, "y*KKKO:read_blocks", &src, &base, &first, &count, &threads_arg))
    return nullptr;
  int threads;
  unsigned long long size;
  PyObject *out = nullptr;
  char *dest = nullptr;
  // The order matters: size is set only once blocks_size succeeds, and read_output relies on it.
  // If a step fails, its exception is pending and out stays null, so the single exit below still
  // releases src and returns null.
  if (parse_threads(threads_arg, &threads) && blocks_size(self->index, first, count, &size))
    out = read_output(size, reused, &dest);
  // An empty range returns the empty output without asking the library to decode anything.
  if (out != nullptr && count > 0) {
    int ret;
    Py_BEGIN_ALLOW_THREADS ret = KP2_kpIndexReadBlocks(
        self->index, static_cast<const char *>(src.buf), base,
        static_cast<unsigned long long>(src.len), first, count, dest, size, threads);
    Py_END_ALLOW_THREADS if (ret != KP_OK) {
      // Drops the partly written output and leaves out null, so the shared exit returns null
      // together with the exception raised next.
      Py_SETREF(out, nullptr);
      kp2_raise_library_error(ret);
    }
  }
  PyBuffer_Release(&src);
  return out;
}

// read_blocks(src, src_base, first, count, threads) -> bytes.
PyObject *Index_read_blocks(Index *self, PyObject *args) {
  return read_blocks_as(self, args, false);
}

// read_blocks_reused(src, src_base, first, count, threads) -> a reused buffer.
PyObject *Index_read_blocks_reused(Index *self, PyObject *args) {
  return read_blocks_as(self, args, true);
}

// The length of a byte range clipped to the data's end; false with
// ValueError past it.
bool clip_range(KPINDEX *index, unsigned long long offset, unsigned long long *length) {
  unsigned long long size = KP2_kpIndexSize(index);
  if (offset > size) {
    PyErr_SetString(PyExc_ValueError, "offset past the end of the data");
    return false;
  }
  // Subtracting avoids overflow in offset + length. With 1000 bytes of data, offset 990 and length
  // 50 become length 10, and offset 1000 gives length 0. A length of -1 arrives through the K
  // format as the largest value and so means everything to the end.
  if (*length > size - offset) *length = size - offset;
  // Tested after clipping, so a huge requested length fails only when the bytes really available
  // are too many for one object.
  if (*length > static_cast<unsigned long long>(PY_SSIZE_T_MAX)) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// read(src, src_base, offset, length, threads) -> bytes, at most length
// decompressed bytes from offset.
PyObject *Index_read(Index *self, PyObject *args) {
  Py_buffer src;
  unsigned long long base, offset, length;
  PyObject *threads_arg;
  if (!PyArg_ParseTuple(args, "y*KKKO:read", &src, &base, &offset, &length, &threads_arg))
    return nullptr;
  int threads;
  PyObject *out = nullptr;
  if (parse_threads(threads_arg, &threads) && clip_range(self->index, offset, &length))
    out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
  // A read at the very end of the data has length 0 and returns empty bytes without a library
  // call.
  if (out != nullptr && length > 0) {
    char *dest = PyBytes_AS_STRING(out);
    int ret;
    Py_BEGIN_ALLOW_THREADS ret =
        KP2_kpIndexRead(self->index, static_cast<const char *>(src.buf), base,
                        static_cast<unsigned long long>(src.len), offset, length, dest, threads);
    Py_END_ALLOW_THREADS if (ret != KP_OK) {
      Py_SETREF(out, nullptr);
      kp2_raise_library_error(ret);
    }
  }
  PyBuffer_Release(&src);
  return out;
}

// read_fd(fd, offset, length, threads) -> bytes, read from a descriptor.
PyObject *Index_read_fd(Index *self, PyObject *args) {
  int fd;
  unsigned long long offset, length;
  PyObject *threads_arg;
  if (!PyArg_ParseTuple(args, "iKKO:read_fd", &fd, &offset, &length, &threads_arg)) return nullptr;
  int threads;
  // No buffer view is held in this method, so it can return at once where Index_read has to pass
  // through its release.
  if (!parse_threads(threads_arg, &threads) || !clip_range(self->index, offset, &length))
    return nullptr;
  PyObject *out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
  // Covers two cases with one return: null with the exception already set, or the finished empty
  // bytes object.
  if (out == nullptr || length == 0) return out;
  char *dest = PyBytes_AS_STRING(out);
  int ret;
  Py_BEGIN_ALLOW_THREADS ret = KP2_kpIndexReadFd(self->index, fd, offset, length, dest, threads);
  Py_END_ALLOW_THREADS if (ret != KP_OK) {
    Py_DECREF(out);
    return kp2_raise_library_error(ret);
  }
  return out;
}

PyMethodDef index_methods[] = {
    {"streams", reinterpret_cast<PyCFunction>(Index_streams), METH_NOARGS,
     "streams() -> list of (byte_offset, level, crc, first_block, block_count)"},
    {"blocks", reinterpret_cast<PyCFunction>(Index_blocks), METH_NOARGS,
     "blocks() -> list of (stream, bit_offset, bit_length, offset, size, crc)"},
    {"sizes", reinterpret_cast<PyCFunction>(Index_sizes), METH_NOARGS,
     "sizes() -> (decompressed size, input size, size of the bytes after the last stream)"},
    {"find_block", reinterpret_cast<PyCFunction>(Index_find_block), METH_O,
     "find_block(offset) -> the block holding decompressed byte offset, or the block count"},
    {"save", reinterpret_cast<PyCFunction>(Index_save), METH_NOARGS,
     "save() -> bytes of the saved form"},
    {"read_blocks", reinterpret_cast<PyCFunction>(Index_read_blocks), METH_VARARGS,
     "read_blocks(src, src_base, first, count, threads) -> bytes"},
    {"read_blocks_reused", reinterpret_cast<PyCFunction>(Index_read_blocks_reused), METH_VARARGS,
     "read_blocks_reused(src, src_base, first, count, threads) -> a buffer of the bytes,\n"
     "whose memory the process reuses once it is dropped"},
    {"read", reinterpret_cast<PyCFunction>(Index_read), METH_VARARGS,
     "read(src, src_base, offset, length, threads) -> bytes"},
    {"read_fd", reinterpret_cast<PyCFunction>(Index_read_fd), METH_VARARGS,
     "read_fd(fd, offset, length, threads) -> bytes"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Kept outside the unnamed namespace so that other source files can refer to the table by name;
// the functions it lists stay private to this one.
PyMethodDef kp2_index_functions[] = {
    {"_index_build_buffer", build_buffer, METH_VARARGS,
     "_index_build_buffer(data, threads) -> the index of a whole compressed input"},
    {"_index_build_fd", build_fd, METH_VARARGS,
     "_index_build_fd(fd, threads) -> the index of the file a descriptor reads"},
    {"_index_build_path", build_path, METH_VARARGS,
     "_index_build_path(path, threads) -> the index of a file"},
    {"_index_load", load, METH_VARARGS,
     "_index_load(form, input_size, head, tail) -> a saved index, checked against its input"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject kp2_index_type = [] {
  PyTypeObject t{};
  reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;  // a static type is never freed
  t.tp_name = "kp2._kp2._Index";
  t.tp_basicsize = sizeof(Index);
  t.tp_dealloc = reinterpret_cast<destructor>(Index_dealloc);
  // Without the base type flag Python code cannot subclass the handle, so objects have the plain
  // layout that kp2_wrap_index allocates. Garbage collection support is not needed, as the handle
  // refers to no Python objects.
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "The library's block index of one compressed input; made by the _index_ functions.";
  t.tp_methods = index_methods;
  // tp_new stays null, and a static type directly below object does not inherit one. Calling the
  // type from Python therefore raises TypeError, which keeps handles without an index from coming
  // into being.
  return t;
}();
