// The buffer of kept block bytes.
#include "kept_bytes.h"

#include <cstring>

namespace {

// The most a bytes object holds.
constexpr std::size_t kMost = std::size_t(PY_SSIZE_T_MAX);

bool put(void *ctx, const char *p, std::size_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  if (n > kMost - k->len) return false;
  if (k->len + n > k->cap) {
    // Doubling keeps the copies of a growing piece to about its size.
    std::size_t cap = k->cap < 1 << 20 ? 1 << 20 : k->cap;
    while (cap < k->len + n) cap = cap > kMost / 2 ? k->len + n : 2 * cap;
    auto *grown = static_cast<char *>(PyMem_RawRealloc(k->data, cap));
    if (grown == nullptr) return false;
    k->data = grown;
    k->cap = cap;
  }
  std::memcpy(k->data + k->len, p, n);
  k->len += n;
  return true;
}

void drop(void *ctx, std::uint64_t n) {
  auto *k = static_cast<KeptBytes *>(ctx);
  k->len -= n < k->len ? std::size_t(n) : k->len;
}

}  // namespace

KeptBytes::KeptBytes() {
  keep.ctx = this;
  keep.put = put;
  keep.drop = drop;
}

KeptBytes::~KeptBytes() {
  PyMem_RawFree(data);
}

PyObject *KeptBytes::take() {
  return PyBytes_FromStringAndSize(data == nullptr ? "" : data, static_cast<Py_ssize_t>(len));
}
