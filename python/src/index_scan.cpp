// Building an index in pieces, for a cluster: the segment scan of one piece
// of a file (run by a worker), and the stitch of all pieces' records into the
// index (run by the client, which fetches the few bytes it must decode
// itself through a Python callable).
#include <Python.h>

#include <cstring>

#include "errors.h"
#include "index/index_stitch.h"
#include "index/segment_scan.h"
#include "kplib.h"
#include "stitch_fetch.h"
#include "types.h"

namespace {

// _segment_scan(piece, piece_base, own_from, own_to) -> bytes of the records,
// each SCAN_RECORD_SIZE bytes.
PyObject *segment_scan(PyObject *, PyObject *args) {
  Py_buffer piece;
  unsigned long long base, own_from, own_to;
  if (!PyArg_ParseTuple(args, "y*KKK:_segment_scan", &piece, &base, &own_from, &own_to))
    return nullptr;
  PyObject *out = nullptr;
  IndexHooks hooks = resolveHooks(nullptr);
  SegmentScanner *scanner = segmentScannerNew(hooks);
  std::size_t cap = scanRecordCap(static_cast<std::uint64_t>(piece.len));
  auto *records = static_cast<ScanRecord *>(PyMem_RawMalloc(cap * sizeof(ScanRecord)));
  if (scanner == nullptr || records == nullptr) {
    PyErr_NoMemory();
  } else {
    std::size_t n;
    int internal = 0;
    Py_BEGIN_ALLOW_THREADS n =
        segmentScan(scanner, static_cast<const unsigned char *>(piece.buf), base,
                    static_cast<std::size_t>(piece.len), own_from, own_to, records, cap, &internal);
    Py_END_ALLOW_THREADS if (internal != 0) kp2_raise_library_error(internal);
    else out = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(records),
                                         static_cast<Py_ssize_t>(n * sizeof(ScanRecord)));
  }
  PyMem_RawFree(records);
  segmentScannerFree(scanner);
  PyBuffer_Release(&piece);
  return out;
}

// Feeds one segment's records and its owned bit range, from a (bytes,
// own_from, own_to) tuple; 1 when it failed, with the exception set or kept
// in the fetcher.
int feed_segment(IndexStitch *stitch, PyObject *segment, Fetcher *fetcher) {
  Py_buffer records;
  unsigned long long own_from, own_to;
  if (!PyArg_ParseTuple(segment, "y*KK", &records, &own_from, &own_to)) return 1;
  if (records.len % static_cast<Py_ssize_t>(sizeof(ScanRecord)) != 0) {
    PyBuffer_Release(&records);
    PyErr_SetString(PyExc_ValueError, "records of the wrong size");
    return 1;
  }
  // The records are copied: a bytes object's storage need not be aligned.
  std::size_t n = static_cast<std::size_t>(records.len) / sizeof(ScanRecord);
  auto *copy = static_cast<ScanRecord *>(PyMem_RawMalloc(n == 0 ? 1 : n * sizeof(ScanRecord)));
  if (copy == nullptr) {
    PyBuffer_Release(&records);
    PyErr_NoMemory();
    return 1;
  }
  memcpy(copy, records.buf, n * sizeof(ScanRecord));
  PyBuffer_Release(&records);
  int ret;
  Py_BEGIN_ALLOW_THREADS ret = stitchFeed(stitch, copy, n, own_from, own_to);
  Py_END_ALLOW_THREADS PyMem_RawFree(copy);
  if (fetcher->failed) return 1;
  if (ret != KP_OK) {
    kp2_raise_library_error(ret);
    return 1;
  }
  return 0;
}

// _index_stitch(input_size, segments, fetch) -> the index of the whole input,
// from the segments' (records, own_from, own_to) in order.
PyObject *index_stitch(PyObject *, PyObject *args) {
  unsigned long long input_size;
  PyObject *segments, *fetch;
  if (!PyArg_ParseTuple(args, "KOO:_index_stitch", &input_size, &segments, &fetch)) return nullptr;
  PyObject *sequence = PySequence_Fast(segments, "segments must be a sequence");
  if (sequence == nullptr) return nullptr;
  Fetcher fetcher{fetch, false, nullptr, nullptr, nullptr};
  IndexStitch *stitch = stitchNew(resolveHooks(nullptr), input_size, fetch_bytes, &fetcher);
  if (stitch == nullptr) {
    Py_DECREF(sequence);
    return PyErr_NoMemory();
  }
  Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
  int failed = 0;
  for (Py_ssize_t i = 0; i < n && !failed && !stitchDone(stitch); i++)
    failed = feed_segment(stitch, PySequence_Fast_GET_ITEM(sequence, i), &fetcher);
  Py_DECREF(sequence);
  KPINDEX *index = nullptr;
  int ret = KP_OK;
  if (!failed) {
    Py_BEGIN_ALLOW_THREADS ret = stitchFinish(stitch, &index);
    Py_END_ALLOW_THREADS
  }
  stitchFree(stitch);
  if (failed || fetcher.failed) {
    KP2_kpIndexFree(index);
    fetcher.restore();
    return nullptr;
  }
  if (ret != KP_OK) return kp2_raise_library_error(ret);
  return kp2_wrap_index(index);
}

}  // namespace

PyMethodDef kp2_index_scan_functions[] = {
    {"_segment_scan", segment_scan, METH_VARARGS,
     "_segment_scan(piece, piece_base, own_from, own_to) -> the records of the marker hits "
     "in the owned bit range"},
    {"_index_stitch", index_stitch, METH_VARARGS,
     "_index_stitch(input_size, segments, fetch) -> the index built from the segments' "
     "records; fetch(offset, length) -> bytes reads the input"},
    {nullptr, nullptr, 0, nullptr},
};

bool kp2_add_index_scan_constants(PyObject *module) {
  return PyModule_AddIntConstant(module, "SCAN_OVERLAP", static_cast<long>(kScanOverlap)) == 0 &&
         PyModule_AddIntConstant(module, "SCAN_RECORD_SIZE", sizeof(ScanRecord)) == 0;
}
