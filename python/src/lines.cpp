// Splitting decoded text into lines in one call, for the Dask readers: a list
// of str made straight from the text (or from the bytes, for the common
// encodings and "\n"), without a Python step per line.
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

// One line of bytes as str: latin-1, or strict UTF-8 (null with the error
// cleared when the bytes do not decode, so the caller can take the slow way).
PyObject *line_str(const char *bytes, Py_ssize_t n, bool utf8, bool *undecodable) {
  if (!utf8) return PyUnicode_DecodeLatin1(bytes, n, nullptr);
  PyObject *line = PyUnicode_DecodeUTF8(bytes, n, nullptr);
  if (line == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    *undecodable = true;
  }
  return line;
}

Py_ssize_t count_newlines(const char *p, Py_ssize_t n) {
  Py_ssize_t count = 0;
  const char *end = p + n;
  while (p < end) {
    const void *hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++count;
    p = static_cast<const char *>(hit) + 1;
  }
  return count;
}

// The lines of a + b (each through "\n", the rest kept when not empty), a
// line at a time straight from the bytes; the one line both hold is put
// together in a small buffer. false with an exception set, or with
// *undecodable when a line is not UTF-8.
bool fill_lines(PyObject *list, const char *a, Py_ssize_t na, const char *b, Py_ssize_t nb,
                bool utf8, bool *undecodable) {
  Py_ssize_t k = 0;
  auto put = [&](const char *p, Py_ssize_t n) {
    PyObject *line = line_str(p, n, utf8, undecodable);
    if (line == nullptr) return false;
    PyList_SET_ITEM(list, k++, line);
    return true;
  };
  Py_ssize_t start = 0;
  for (;;) {
    const void *hit = std::memchr(a + start, '\n', static_cast<std::size_t>(na - start));
    if (hit == nullptr) break;
    Py_ssize_t end = static_cast<const char *>(hit) - a + 1;
    if (!put(a + start, end - start)) return false;
    start = end;
  }
  // The line a ends in, finished in b.
  const void *first = nb > 0 ? std::memchr(b, '\n', static_cast<std::size_t>(nb)) : nullptr;
  Py_ssize_t b_from = first == nullptr ? nb : static_cast<const char *>(first) - b + 1;
  if (start < na || b_from > 0) {
    Py_ssize_t n = na - start + b_from;
    char *joined = static_cast<char *>(PyMem_Malloc(static_cast<std::size_t>(n) + 1));
    if (joined == nullptr) {
      PyErr_NoMemory();
      return false;
    }
    std::memcpy(joined, a + start, static_cast<std::size_t>(na - start));
    if (b_from > 0) std::memcpy(joined + (na - start), b, static_cast<std::size_t>(b_from));
    bool ok = put(joined, n);
    PyMem_Free(joined);
    if (!ok) return false;
  }
  start = b_from;
  while (start < nb) {
    const void *hit = std::memchr(b + start, '\n', static_cast<std::size_t>(nb - start));
    Py_ssize_t end = hit == nullptr ? nb : static_cast<const char *>(hit) - b + 1;
    if (!put(b + start, end - start)) return false;
    start = end;
  }
  return true;
}

// _lines_of_pieces(head, start, rest, utf8) -> list of str, or None: the
// lines of head[start:] + rest, split after each "\n", each decoded as
// latin-1 or strict UTF-8; None when a line is not UTF-8.
PyObject *lines_of_pieces(PyObject *, PyObject *args) {
  Py_buffer head, rest;
  Py_ssize_t start;
  int utf8;
  if (!PyArg_ParseTuple(args, "y*ny*p:_lines_of_pieces", &head, &start, &rest, &utf8))
    return nullptr;
  PyObject *list = nullptr;
  if (start < 0 || start > head.len) {
    PyErr_SetString(PyExc_ValueError, "start outside the head");
  } else {
    const char *a = static_cast<const char *>(head.buf) + start;
    Py_ssize_t na = head.len - start;
    const char *b = static_cast<const char *>(rest.buf);
    Py_ssize_t nb = rest.len;
    Py_ssize_t lines = count_newlines(a, na) + count_newlines(b, nb);
    const char *last = nb > 0 ? b + nb - 1 : na > 0 ? a + na - 1 : nullptr;
    if (last != nullptr && *last != '\n') ++lines;
    list = PyList_New(lines);
    bool undecodable = false;
    if (list != nullptr && !fill_lines(list, a, na, b, nb, utf8 != 0, &undecodable)) {
      Py_CLEAR(list);
      if (undecodable) {
        Py_INCREF(Py_None);
        list = Py_None;
      }
    }
  }
  PyBuffer_Release(&head);
  PyBuffer_Release(&rest);
  return list;
}

}  // namespace

PyMethodDef kp2_lines_functions[] = {
    {"_split_lines", split_lines, METH_VARARGS,
     "_split_lines(text, delimiter, drop_after_end) -> list of str\n\n"
     "text cut after each delimiter (leftmost first, not overlapping), or\n"
     "after each \\r\\n, \\r and \\n when the delimiter is None; the rest\n"
     "after the last one ends the list when it is not empty (with\n"
     "drop_after_end, when text does not end with the delimiter)."},
    {"_lines_of_pieces", lines_of_pieces, METH_VARARGS,
     "_lines_of_pieces(head, start, rest, utf8) -> list of str, or None\n\n"
     "The lines of head[start:] + rest cut after each \\n straight from the\n"
     "bytes, each decoded as latin-1, or with utf8 as strict UTF-8; None\n"
     "when a line is not UTF-8."},
    {nullptr, nullptr, 0, nullptr},
};
