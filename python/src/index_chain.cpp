// Building an index and decoding in one pass on a cluster: the segment scan
// of a piece that keeps what its clean blocks decode to, and the stitch run
// as a chain of small tasks, one a piece, each carrying the walk's state to
// the next.
#include <Python.h>

#include <cstring>

#include "errors.h"
#include "index/index_stitch.h"
#include "index/segment_scan.h"
#include "kept_bytes.h"
#include "kplib.h"
#include "stitch_fetch.h"
#include "types.h"

namespace {

PyObject *bytes_of(const void *p, std::size_t n) {
  return PyBytes_FromStringAndSize(n == 0 ? "" : static_cast<const char *>(p),
                                   static_cast<Py_ssize_t>(n));
}

// All records of a piece, however many hits it holds: the scan is run again
// after the last record stored whenever the array fills. False with an
// exception set.
bool scan_all(SegmentScanner *scanner, const Py_buffer &piece, unsigned long long base,
              unsigned long long own_from, unsigned long long own_to, PyObject **records) {
  std::size_t cap = scanRecordCap(static_cast<std::uint64_t>(piece.len));
  auto *buf = static_cast<ScanRecord *>(PyMem_RawMalloc(cap * sizeof(ScanRecord)));
  PyObject *parts = PyList_New(0);
  bool ok = buf != nullptr && parts != nullptr;
  if (!ok) PyErr_NoMemory();
  unsigned long long from = own_from;
  while (ok && from < own_to) {
    std::size_t n;
    int internal = 0;
    Py_BEGIN_ALLOW_THREADS n =
        segmentScan(scanner, static_cast<const unsigned char *>(piece.buf), base,
                    static_cast<std::size_t>(piece.len), from, own_to, buf, cap, &internal);
    Py_END_ALLOW_THREADS if (internal == KP_MEM_ERROR) {
      PyErr_NoMemory();
      ok = false;
    }
    else if (internal != 0) {
      kp2_raise_library_error(internal);
      ok = false;
    }
    if (!ok) break;
    PyObject *part = bytes_of(buf, n * sizeof(ScanRecord));
    ok = part != nullptr && PyList_Append(parts, part) == 0;
    Py_XDECREF(part);
    if (n < cap) break;
    from = buf[n - 1].bit + 1;
  }
  PyMem_RawFree(buf);
  if (ok) {
    PyObject *empty = PyBytes_FromStringAndSize("", 0);
    *records = empty == nullptr ? nullptr : _PyBytes_Join(empty, parts);
    Py_XDECREF(empty);
    ok = *records != nullptr;
  }
  Py_XDECREF(parts);
  return ok;
}

// _segment_scan_keep(piece, piece_base, own_from, own_to) -> (records, data):
// the scan's records, and the bytes of its clean blocks one after another in
// record order (a _ReusedBuffer, bytes once pickled).
PyObject *segment_scan_keep(PyObject *, PyObject *args) {
  Py_buffer piece;
  unsigned long long base, own_from, own_to;
  if (!PyArg_ParseTuple(args, "y*KKK:_segment_scan_keep", &piece, &base, &own_from, &own_to))
    return nullptr;
  PyObject *out = nullptr;
  // About what a piece of text decodes to; the rest of the room is never
  // written, so costs nothing.
  KeptBytes kept(static_cast<std::size_t>(own_to > own_from ? own_to - own_from : 0), true);
  SegmentScanner *scanner = segmentScannerNew(resolveHooks(nullptr));
  PyObject *records = nullptr;
  if (scanner == nullptr) {
    PyErr_NoMemory();
  } else {
    segmentScannerKeep(scanner, &kept.keep);
    if (scan_all(scanner, piece, base, own_from, own_to, &records)) {
      PyObject *data = kept.take();
      if (data != nullptr)
        out = Py_BuildValue("(NN)", records, data);
      else
        Py_DECREF(records);
    }
  }
  segmentScannerFree(scanner);
  PyBuffer_Release(&piece);
  return out;
}

// The carry a bytes-like argument holds, or the start of a walk for None;
// false with an exception set.
bool parse_carry(PyObject *arg, unsigned long long input_size, StitchCarry *carry) {
  if (arg == Py_None) {
    *carry = StitchCarry{};
    return true;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) != 0) return false;
  bool ok = view.len == static_cast<Py_ssize_t>(sizeof(StitchCarry));
  if (ok) std::memcpy(static_cast<void *>(carry), view.buf, sizeof(StitchCarry));
  PyBuffer_Release(&view);
  if (ok) ok = stitchCarryFits(*carry, input_size);
  if (!ok) PyErr_SetString(PyExc_ValueError, "not a stitch carry of this input");
  return ok;
}

// A stitch resumed from a carry, keeping the bytes of the blocks it decodes
// itself; frees itself.
struct Chain {
  Fetcher fetcher;
  KeptBytes kept{0};
  IndexStitch *stitch = nullptr;

  explicit Chain(PyObject *fetch) : fetcher{fetch, false, nullptr, nullptr, nullptr} {}
  ~Chain() { stitchFree(stitch); }
  Chain(const Chain &) = delete;
  Chain &operator=(const Chain &) = delete;

  bool start(unsigned long long input_size, const StitchCarry &carry) {
    stitch = stitchResume(resolveHooks(nullptr), input_size, fetch_bytes, &fetcher, carry);
    if (stitch == nullptr) {
      PyErr_NoMemory();
      return false;
    }
    stitchKeep(stitch, &kept.keep);
    return true;
  }

  // A feed's result turned into an exception where it failed.
  bool check(int rc) {
    if (fetcher.failed) {
      fetcher.restore();
      return false;
    }
    if (rc == KP_MEM_ERROR) {
      PyErr_NoMemory();
      return false;
    }
    if (rc != KP_OK) {
      kp2_raise_library_error(rc);
      return false;
    }
    return true;
  }

  PyObject *carry() {
    StitchCarry c;
    stitchSaveCarry(stitch, &c);
    return bytes_of(&c, sizeof c);
  }
};

// _stitch_piece(input_size, carry, records, own_from, own_to, fetch) ->
// (carry, streams, blocks, data): the walk over one piece's bit range from
// the carry the previous piece left (None for the first), with the streams
// ended and blocks taken in it as arrays of kp_index_stream and
// kp_index_block, and the bytes of the blocks it had to decode itself (those
// with no clean record), in order.
PyObject *stitch_piece(PyObject *, PyObject *args) {
  unsigned long long input_size, own_from, own_to;
  PyObject *carry_arg, *fetch;
  Py_buffer records;
  if (!PyArg_ParseTuple(args, "KOy*KKO:_stitch_piece", &input_size, &carry_arg, &records, &own_from,
                        &own_to, &fetch))
    return nullptr;
  PyObject *out = nullptr;
  StitchCarry carry;
  std::size_t n = static_cast<std::size_t>(records.len) / sizeof(ScanRecord);
  // The records are copied: a bytes object's storage need not be aligned.
  auto *copy = static_cast<ScanRecord *>(PyMem_RawMalloc(n == 0 ? 1 : n * sizeof(ScanRecord)));
  Chain chain(fetch);
  if (records.len % static_cast<Py_ssize_t>(sizeof(ScanRecord)) != 0) {
    PyErr_SetString(PyExc_ValueError, "records of the wrong size");
  } else if (copy == nullptr) {
    PyErr_NoMemory();
  } else if (parse_carry(carry_arg, input_size, &carry) && chain.start(input_size, carry)) {
    std::memcpy(static_cast<void *>(copy), records.buf, n * sizeof(ScanRecord));
    int rc;
    Py_BEGIN_ALLOW_THREADS rc = stitchFeed(chain.stitch, copy, n, own_from, own_to);
    Py_END_ALLOW_THREADS if (chain.check(rc)) {
      std::uint64_t ns, nb;
      const kp_index_stream *streams = stitchStreams(chain.stitch, &ns);
      const kp_index_block *blocks = stitchBlocks(chain.stitch, &nb);
      out = Py_BuildValue("(NNNN)", chain.carry(), bytes_of(streams, ns * sizeof *streams),
                          bytes_of(blocks, nb * sizeof *blocks), chain.kept.take());
    }
  }
  PyMem_RawFree(copy);
  PyBuffer_Release(&records);
  return out;
}

// _stitch_step(input_size, carry, fetch) -> (carry, data, done): one more
// step of the walk from carry without records (a stream header, a block or
// a trailer), with the bytes of a block decoded, and whether the walk ended.
PyObject *stitch_step(PyObject *, PyObject *args) {
  unsigned long long input_size;
  PyObject *carry_arg, *fetch;
  if (!PyArg_ParseTuple(args, "KOO:_stitch_step", &input_size, &carry_arg, &fetch)) return nullptr;
  StitchCarry carry;
  Chain chain(fetch);
  if (!parse_carry(carry_arg, input_size, &carry) || !chain.start(input_size, carry))
    return nullptr;
  std::uint64_t at = stitchPosition(chain.stitch);
  int rc;
  Py_BEGIN_ALLOW_THREADS rc = stitchFeed(chain.stitch, nullptr, 0, at, at + 1);
  Py_END_ALLOW_THREADS if (!chain.check(rc)) return nullptr;
  return Py_BuildValue("(NNO)", chain.carry(), chain.kept.take(),
                       stitchDone(chain.stitch) ? Py_True : Py_False);
}

// Copies n records of a bytes-like argument into a fresh array of the
// index's hooks; false with an exception set.
template <typename T>
bool take_array(PyObject *arg, const IndexHooks &hooks, T **items, UInt64 *n) {
  Py_buffer view;
  if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) != 0) return false;
  bool ok = view.len % static_cast<Py_ssize_t>(sizeof(T)) == 0;
  if (!ok) PyErr_SetString(PyExc_ValueError, "records of the wrong size");
  *n = static_cast<UInt64>(view.len) / sizeof(T);
  *items = nullptr;
  if (ok && *n > 0) {
    *items = static_cast<T *>(indexTake(hooks, static_cast<std::size_t>(view.len)));
    if (*items == nullptr) {
      PyErr_NoMemory();
      ok = false;
    } else {
      std::memcpy(static_cast<void *>(*items), view.buf, static_cast<std::size_t>(view.len));
    }
  }
  PyBuffer_Release(&view);
  return ok;
}

// _index_assemble(input_size, carry, streams, blocks, head, tail) -> the
// index of the whole input from the arrays the chain's pieces gave (joined)
// and the last carry; head and tail are the input's check spans.
PyObject *index_assemble(PyObject *, PyObject *args) {
  unsigned long long input_size;
  PyObject *carry_arg, *streams, *blocks;
  Py_buffer head, tail;
  if (!PyArg_ParseTuple(args, "KOOOy*y*:_index_assemble", &input_size, &carry_arg, &streams,
                        &blocks, &head, &tail))
    return nullptr;
  StitchCarry carry;
  IndexHooks hooks = resolveHooks(nullptr);
  kpIndex *ix = nullptr;
  bool ok = parse_carry(carry_arg, input_size, &carry);
  if (ok) {
    ix = indexAlloc(hooks, 0, 0);
    if (ix == nullptr) PyErr_NoMemory();
    ok = ix != nullptr && take_array(streams, hooks, &ix->streams, &ix->nStreams) &&
         take_array(blocks, hooks, &ix->blocks, &ix->nBlocks);
  }
  if (ok) {
    ix->inputSize = input_size;
    ix->trailingSize = carry.trailing;
    ix->dataSize = carry.dataSize;
    ix->headCheck = spanChecksum(static_cast<const unsigned char *>(head.buf),
                                 static_cast<std::size_t>(head.len));
    ix->tailCheck = spanChecksum(static_cast<const unsigned char *>(tail.buf),
                                 static_cast<std::size_t>(tail.len));
  }
  PyBuffer_Release(&head);
  PyBuffer_Release(&tail);
  if (!ok) {
    if (ix != nullptr) indexRelease(ix);
    return nullptr;
  }
  return kp2_wrap_index(ix);
}

}  // namespace

PyMethodDef kp2_index_chain_functions[] = {
    {"_segment_scan_keep", segment_scan_keep, METH_VARARGS,
     "_segment_scan_keep(piece, piece_base, own_from, own_to) -> (records, the bytes of the "
     "clean blocks)"},
    {"_stitch_piece", stitch_piece, METH_VARARGS,
     "_stitch_piece(input_size, carry, records, own_from, own_to, fetch) -> (carry, streams, "
     "blocks, the bytes of the blocks decoded here)"},
    {"_stitch_step", stitch_step, METH_VARARGS,
     "_stitch_step(input_size, carry, fetch) -> (carry, the bytes of a block, done)"},
    {"_index_assemble", index_assemble, METH_VARARGS,
     "_index_assemble(input_size, carry, streams, blocks, head, tail) -> the index"},
    {nullptr, nullptr, 0, nullptr},
};

bool kp2_add_index_chain_constants(PyObject *module) {
  return PyModule_AddIntConstant(module, "STITCH_CARRY_SIZE", sizeof(StitchCarry)) == 0 &&
         PyModule_AddIntConstant(module, "INDEX_BLOCK_SIZE", sizeof(kp_index_block)) == 0 &&
         PyModule_AddIntConstant(module, "INDEX_STREAM_SIZE", sizeof(kp_index_stream)) == 0;
}
