// kp2._kp2._ReusedBuffer: decoded bytes in memory that a process keeps for
// the next one once they are dropped. A Dask worker decodes partition after
// partition of about the same size; fresh memory for each costs a page fault
// a page, which reused memory does not. Pickled, it becomes bytes.
#include "reused_buffer.h"

#include <Python.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Memory kept between buffers, taken and given back with the GIL held: at
// most this many pieces of at most this many bytes each.
constexpr int kKept = 2;
constexpr std::size_t kMostKept = std::size_t(64) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

using Piece = ReusedPiece;

Piece kept[kKept];

// Memory for n bytes: the smallest kept piece that holds them, else new.
Piece take(std::size_t n) {
  int best = -1;
  for (int i = 0; i < kKept; i++)
    if (kept[i].data != nullptr && kept[i].cap >= n && (best < 0 || kept[i].cap < kept[best].cap))
      best = i;
  if (best >= 0) {
    Piece p = kept[best];
    kept[best] = Piece{};
    return p;
  }
  // Rounded up, so that a piece also fits the slightly larger ones after it.
  std::size_t cap = n + n / 8 + 4096;
  Piece p;
  if (cap >= 2 * kHugePage) {
    // Whole huge pages: a fresh piece then costs a fault for each 2 MiB, not
    // for each 4 KiB (a worker's first partitions all take fresh pieces).
    cap = (cap + kHugePage - 1) / kHugePage * kHugePage;
    p.data = static_cast<char *>(std::aligned_alloc(kHugePage, cap));
#ifdef MADV_HUGEPAGE
    if (p.data != nullptr) madvise(p.data, cap, MADV_HUGEPAGE);
#endif
  } else {
    p.data = static_cast<char *>(std::malloc(cap));
  }
  p.cap = p.data != nullptr ? cap : 0;
  return p;
}

// Keeps the piece in place of an empty or smaller one, and frees what is left.
void give(Piece p) {
  if (p.data == nullptr) return;
  if (p.cap <= kMostKept) {
    int slot = 0;
    for (int i = 1; i < kKept; i++)
      if (kept[i].cap < kept[slot].cap) slot = i;
    if (kept[slot].cap < p.cap) std::swap(p, kept[slot]);
  }
  std::free(p.data);
}

}  // namespace

ReusedPiece kp2_reused_take(std::size_t n) {
  return take(n);
}

void kp2_reused_give(ReusedPiece piece) {
  give(piece);
}

namespace {

struct ReusedBuffer {
  PyObject_HEAD Piece piece;
  Py_ssize_t len;
};

void dealloc(ReusedBuffer *self) {
  give(self->piece);
  PyObject_Free(self);
}

int get_buffer(ReusedBuffer *self, Py_buffer *view, int flags) {
  if (PyBuffer_FillInfo(view, reinterpret_cast<PyObject *>(self), self->piece.data, self->len, 1,
                        flags) < 0)
    return -1;
  return 0;
}

Py_ssize_t length(ReusedBuffer *self) {
  return self->len;
}

PyObject *reduce(ReusedBuffer *self, PyObject *) {
  PyObject *bytes = PyBytes_FromStringAndSize(self->piece.data, self->len);
  if (bytes == nullptr) return nullptr;
  return Py_BuildValue("(O(N))", reinterpret_cast<PyObject *>(&PyBytes_Type), bytes);
}

// From pickle's protocol 5 on, its bytes go as a PickleBuffer: a cluster
// sends them to another worker without a copy first (they arrive as bytes).
PyObject *reduce_ex(ReusedBuffer *self, PyObject *arg) {
  long protocol = PyLong_AsLong(arg);
  if (protocol == -1 && PyErr_Occurred()) return nullptr;
  if (protocol < 5) return reduce(self, nullptr);
  PyObject *pickle_buffer = PyPickleBuffer_FromObject(reinterpret_cast<PyObject *>(self));
  if (pickle_buffer == nullptr) return nullptr;
  return Py_BuildValue("(O(N))", reinterpret_cast<PyObject *>(&PyBytes_Type), pickle_buffer);
}

PyObject *size_of(ReusedBuffer *self, PyObject *) {
  return PyLong_FromSize_t(sizeof(ReusedBuffer) + self->piece.cap);
}

PyBufferProcs buffer_procs = {
    reinterpret_cast<getbufferproc>(get_buffer),
    nullptr,
};

PySequenceMethods sequence_methods = [] {
  PySequenceMethods m{};
  m.sq_length = reinterpret_cast<lenfunc>(length);
  return m;
}();

PyMethodDef methods[] = {
    {"__reduce__", reinterpret_cast<PyCFunction>(reduce), METH_NOARGS,
     "Pickles as the bytes it holds."},
    {"__reduce_ex__", reinterpret_cast<PyCFunction>(reduce_ex), METH_O,
     "Pickles as the bytes it holds, out of band where the pickler takes buffers."},
    {"__sizeof__", reinterpret_cast<PyCFunction>(size_of), METH_NOARGS,
     "The bytes of memory it holds."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject kp2_reused_buffer_type = [] {
  PyTypeObject t{};
  reinterpret_cast<PyObject *>(&t)->ob_refcnt = 1;  // a static type is never freed
  t.tp_name = "kp2._kp2._ReusedBuffer";
  t.tp_basicsize = sizeof(ReusedBuffer);
  t.tp_dealloc = reinterpret_cast<destructor>(dealloc);
  t.tp_as_buffer = &buffer_procs;
  t.tp_as_sequence = &sequence_methods;
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "Read-only decoded bytes whose memory the process reuses once they are dropped.";
  t.tp_methods = methods;
  return t;
}();

PyObject *kp2_reused_buffer_adopt(ReusedPiece piece, std::size_t len) {
  auto *self = PyObject_New(ReusedBuffer, &kp2_reused_buffer_type);
  if (self == nullptr) {
    give(piece);
    return nullptr;
  }
  self->piece = piece;
  self->len = static_cast<Py_ssize_t>(len);
  return reinterpret_cast<PyObject *>(self);
}

PyObject *kp2_reused_buffer_new(std::size_t n, char **data) {
  auto *self = PyObject_New(ReusedBuffer, &kp2_reused_buffer_type);
  if (self == nullptr) return nullptr;
  self->piece = take(n);
  self->len = static_cast<Py_ssize_t>(n);
  if (self->piece.data == nullptr) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  *data = self->piece.data;
  return reinterpret_cast<PyObject *>(self);
}

namespace {

// _find(buffer, sub, start) -> the first offset of sub in buffer at or after
// start, or -1: bytes.find for any buffer.
PyObject *find(PyObject *, PyObject *args) {
  Py_buffer hay, needle;
  Py_ssize_t start;
  if (!PyArg_ParseTuple(args, "y*y*n:_find", &hay, &needle, &start)) return nullptr;
  Py_ssize_t at = -1;
  // A negative start counts from the end, as for bytes.find.
  if (start < 0) start = start + hay.len < 0 ? 0 : start + hay.len;
  const char *h = static_cast<const char *>(hay.buf);
  const char *n = static_cast<const char *>(needle.buf);
  if (needle.len == 0) {
    at = start <= hay.len ? start : -1;
  } else {
    for (Py_ssize_t i = start; i + needle.len <= hay.len; i++) {
      const void *hit =
          std::memchr(h + i, n[0], static_cast<std::size_t>(hay.len - needle.len + 1 - i));
      if (hit == nullptr) break;
      i = static_cast<const char *>(hit) - h;
      if (std::memcmp(h + i, n, static_cast<std::size_t>(needle.len)) == 0) {
        at = i;
        break;
      }
    }
  }
  PyBuffer_Release(&hay);
  PyBuffer_Release(&needle);
  return PyLong_FromSsize_t(at);
}

}  // namespace

PyMethodDef kp2_reused_buffer_functions[] = {
    {"_find", find, METH_VARARGS,
     "_find(buffer, sub, start) -> the first offset of sub in buffer from start on, or -1"},
    {nullptr, nullptr, 0, nullptr},
};
