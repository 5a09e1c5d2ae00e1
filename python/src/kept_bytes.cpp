// The bytes object of kept block bytes.
#include "kept_bytes.h"

namespace {

// The most a bytes object holds.
constexpr std::size_t kMost = std::size_t(PY_SSIZE_T_MAX) / 2;

// Resizes the object to cap bytes with the GIL taken; false when refused
// (the object is then gone).
bool resize(KeptBytes *k, std::size_t cap) {
  PyGILState_STATE gil = PyGILState_Ensure();
  bool ok = _PyBytes_Resize(&k->bytes, static_cast<Py_ssize_t>(cap)) == 0;
  if (!ok) PyErr_Clear();
  PyGILState_Release(gil);
  k->cap = ok ? cap : 0;
  return ok;
}

char *room(void *ctx, std::size_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  if (k->bytes == nullptr || n > kMost - k->len) return nullptr;
  if (k->len + n > k->cap) {
    std::size_t cap = k->cap;
    while (cap < k->len + n) cap = cap > kMost / 2 ? kMost : 2 * cap;
    if (!resize(k, cap)) return nullptr;
  }
  return PyBytes_AS_STRING(k->bytes) + k->len;
}

void commit(void *ctx, std::size_t n) {
  static_cast<KeptBytes *>(ctx)->len += n;
}

void drop(void *ctx, std::uint64_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  k->len -= n < k->len ? std::size_t(n) : k->len;
}

}  // namespace

KeptBytes::KeptBytes(std::size_t expected) {
  cap = expected < (1 << 20) ? (1 << 20) : expected > kMost ? kMost : expected;
  bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
  if (bytes == nullptr) {
    PyErr_Clear();  // room is refused, and the caller raises MemoryError
    cap = 0;
  }
  keep.ctx = this;
  keep.room = room;
  keep.commit = commit;
  keep.drop = drop;
}

KeptBytes::~KeptBytes() {
  Py_XDECREF(bytes);
}

PyObject *KeptBytes::take() {
  if (bytes == nullptr) return PyErr_NoMemory();
  // Shrinking gives the unused end back.
  if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(len)) != 0) return nullptr;
  PyObject *out = bytes;
  bytes = nullptr;
  cap = len = 0;
  return out;
}
