// The bytes object of kept block bytes.
#include "kept_bytes.h"

#include <cstring>

namespace {

// The most a bytes object holds.
constexpr std::size_t kMost = std::size_t(PY_SSIZE_T_MAX) / 2;

// Moves the kept bytes into a reused piece of cap bytes; false when refused
// (the old piece is then gone too). The GIL must be held.
bool move_piece(KeptBytes *k, std::size_t cap) {
  ReusedPiece bigger = kp2_reused_take(cap);
  if (bigger.data != nullptr) std::memcpy(bigger.data, k->piece.data, k->len);
  kp2_reused_give(k->piece);
  k->piece = bigger;
  return bigger.data != nullptr;
}

// Resizes the object to cap bytes with the GIL taken; false when refused
// (the object is then gone).
bool resize(KeptBytes *k, std::size_t cap) {
  PyGILState_STATE gil = PyGILState_Ensure();
  bool ok;
  if (k->reused) {
    ok = move_piece(k, cap);
  } else {
    ok = _PyBytes_Resize(&k->bytes, static_cast<Py_ssize_t>(cap)) == 0;
    if (!ok) PyErr_Clear();
  }
  PyGILState_Release(gil);
  k->cap = !ok ? 0 : k->reused ? k->piece.cap : cap;
  return ok;
}

char *data_of(KeptBytes *k) {
  return k->reused ? k->piece.data : k->bytes != nullptr ? PyBytes_AS_STRING(k->bytes) : nullptr;
}

char *room(void *ctx, std::size_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  if (data_of(k) == nullptr || n > kMost - k->len) return nullptr;
  if (k->len + n > k->cap) {
    std::size_t cap = k->cap;
    while (cap < k->len + n) cap = cap > kMost / 2 ? kMost : 2 * cap;
    if (!resize(k, cap)) return nullptr;
  }
  return data_of(k) + k->len;
}

void commit(void *ctx, std::size_t n) {
  static_cast<KeptBytes *>(ctx)->len += n;
}

void drop(void *ctx, std::uint64_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  k->len -= n < k->len ? std::size_t(n) : k->len;
}

}  // namespace

KeptBytes::KeptBytes(std::size_t expected, bool reused_memory) : reused(reused_memory) {
  cap = expected < (1 << 20) ? (1 << 20) : expected > kMost ? kMost : expected;
  if (reused) {
    piece = kp2_reused_take(cap);
    // A kept piece may hold more than asked for.
    cap = piece.data != nullptr ? piece.cap : 0;
  } else {
    bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cap));
    if (bytes == nullptr) {
      PyErr_Clear();  // room is refused, and the caller raises MemoryError
      cap = 0;
    }
  }
  keep.ctx = this;
  keep.room = room;
  keep.commit = commit;
  keep.drop = drop;
}

KeptBytes::~KeptBytes() {
  Py_XDECREF(bytes);
  kp2_reused_give(piece);
}

PyObject *KeptBytes::take() {
  if (reused) {
    if (piece.data == nullptr) return PyErr_NoMemory();
    PyObject *out = kp2_reused_buffer_adopt(piece, len);
    piece = ReusedPiece{};
    cap = len = 0;
    return out;
  }
  if (bytes == nullptr) return PyErr_NoMemory();
  // Shrinking gives the unused end back.
  if (_PyBytes_Resize(&bytes, static_cast<Py_ssize_t>(len)) != 0) return nullptr;
  PyObject *out = bytes;
  bytes = nullptr;
  cap = len = 0;
  return out;
}
