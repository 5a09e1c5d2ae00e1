// Splitting decoded text into lines in one call, for the Dask readers: a list
// of str made straight from the text, without a Python step per line.
#include <Python.h>

#include <cstring>

#include "types.h"

namespace {

// Where the next line ending at or after from finishes (one past its last
// character), or -1 when none is left. delim of length 0 means the three
// universal endings "\r\n", "\r" and "\n".
template <typename Char>
Py_ssize_t next_end(const Char *text, Py_ssize_t len, Py_ssize_t from, const Char *delim,
                    Py_ssize_t delim_len) {
  if (delim_len == 0) {
    for (Py_ssize_t i = from; i < len; ++i) {
      if (text[i] == '\n') return i + 1;
      if (text[i] == '\r') return (i + 1 < len && text[i + 1] == '\n') ? i + 2 : i + 1;
    }
    return -1;
  }
  const Char first = delim[0];
  for (Py_ssize_t i = from; i + delim_len <= len; ++i) {
    if (sizeof(Char) == 1) {
      // The common case, one byte a character: memchr finds the first one.
      const void *hit = std::memchr(text + i, static_cast<unsigned char>(first),
                                    static_cast<std::size_t>(len - delim_len + 1 - i));
      if (hit == nullptr) return -1;
      i = static_cast<const Char *>(hit) - text;
    } else if (text[i] != first) {
      continue;
    }
    if (std::memcmp(text + i, delim, static_cast<std::size_t>(delim_len) * sizeof(Char)) == 0)
      return i + delim_len;
  }
  return -1;
}

bool append_piece(PyObject *list, PyObject *text, Py_ssize_t start, Py_ssize_t end) {
  PyObject *line = PyUnicode_Substring(text, start, end);
  if (line == nullptr) return false;
  int failed = PyList_Append(list, line);
  Py_DECREF(line);
  return failed == 0;
}

// Pieces of text, each through a line ending; the rest after the last ending
// is the last piece, kept when it is not empty (or, with drop_after_end, only
// when text does not end with the delimiter). delim is in the text's width.
template <typename Char>
PyObject *split(PyObject *text, const Char *delim, Py_ssize_t delim_len, bool drop_after_end) {
  const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
  const auto *data = static_cast<const Char *>(PyUnicode_DATA(text));
  PyObject *list = PyList_New(0);
  if (list == nullptr) return nullptr;
  Py_ssize_t start = 0;
  for (;;) {
    Py_ssize_t end = next_end(data, len, start, delim, delim_len);
    if (end < 0) break;
    if (!append_piece(list, text, start, end)) {
      Py_DECREF(list);
      return nullptr;
    }
    start = end;
  }
  bool keep = start < len;
  if (drop_after_end && keep && delim_len > 0 && delim_len <= len)
    keep = std::memcmp(data + len - delim_len, delim,
                       static_cast<std::size_t>(delim_len) * sizeof(Char)) != 0;
  if (keep && !append_piece(list, text, start, len)) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

// The delimiter copied to the text's width. A delimiter with a character
// wider than the text's occurs nowhere in it: the whole text is one piece.
template <typename Char>
PyObject *split_in_width(PyObject *text, PyObject *delimiter, bool drop_after_end) {
  if (delimiter == Py_None) return split<Char>(text, nullptr, 0, drop_after_end);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(delimiter);
  const int kind = PyUnicode_KIND(delimiter);
  const void *chars = PyUnicode_DATA(delimiter);
  auto *delim = static_cast<Char *>(PyMem_Malloc(static_cast<std::size_t>(n) * sizeof(Char)));
  if (delim == nullptr) return PyErr_NoMemory();
  bool fits = true;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, chars, i);
    fits = fits && c <= static_cast<Py_UCS4>(static_cast<Char>(-1));
    delim[i] = static_cast<Char>(c);
  }
  PyObject *out;
  if (fits) {
    out = split<Char>(text, delim, n, drop_after_end);
  } else {
    out = PyList_New(0);
    if (out != nullptr && PyUnicode_GET_LENGTH(text) > 0 &&
        !append_piece(out, text, 0, PyUnicode_GET_LENGTH(text)))
      Py_CLEAR(out);
  }
  PyMem_Free(delim);
  return out;
}

// _split_lines(text, delimiter, drop_after_end) -> list of str.
PyObject *split_lines(PyObject *, PyObject *args) {
  PyObject *text, *delimiter;
  int drop_after_end;
  if (!PyArg_ParseTuple(args, "UOp:_split_lines", &text, &delimiter, &drop_after_end))
    return nullptr;
  if (delimiter != Py_None &&
      !(PyUnicode_Check(delimiter) && PyUnicode_GET_LENGTH(delimiter) > 0)) {
    PyErr_SetString(PyExc_TypeError, "the delimiter must be a non-empty str or None");
    return nullptr;
  }
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      return split_in_width<Py_UCS1>(text, delimiter, drop_after_end != 0);
    case PyUnicode_2BYTE_KIND:
      return split_in_width<Py_UCS2>(text, delimiter, drop_after_end != 0);
    default:
      return split_in_width<Py_UCS4>(text, delimiter, drop_after_end != 0);
  }
}

}  // namespace

PyMethodDef kp2_lines_functions[] = {
    {"_split_lines", split_lines, METH_VARARGS,
     "_split_lines(text, delimiter, drop_after_end) -> list of str\n\n"
     "text cut after each delimiter (leftmost first, not overlapping), or\n"
     "after each \\r\\n, \\r and \\n when the delimiter is None; the rest\n"
     "after the last one ends the list when it is not empty (with\n"
     "drop_after_end, when text does not end with the delimiter)."},
    {nullptr, nullptr, 0, nullptr},
};
