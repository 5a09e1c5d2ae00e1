// Helpers shared by the library tests: whole-buffer stream drivers. Data,
// buffers and the corpus come from the shared test support.
#ifndef KP2_TESTS_LIB_TEST_UTIL_H
#define KP2_TESTS_LIB_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kplib.h"
#include "support/bytes.h"
#include "support/corpus.h"
#include "support/data.h"

namespace kptest {

using kp2test::Bytes;
using kp2test::corpusBytes;
using kp2test::randomBytes;
using kp2test::textBytes;

inline kp_stream freshStream() {
  kp_stream s;
  std::memset(&s, 0, sizeof s);
  return s;
}

inline char *cp(const Bytes &b) {
  return kp2test::charPtr(b);
}

// Compresses with the finish action, feeding input and taking output in
// pieces of at most inStep / outStep bytes per call.
inline Bytes compress(const Bytes &in, int digit = 9, int workFactor = 0, size_t inStep = 0,
                      size_t outStep = 0) {
  kp_stream s = freshStream();
  if (KP2_kpCompressInit(&s, digit, 0, workFactor) != KP_OK) return {};
  Bytes out;
  unsigned char buf[65536];
  size_t pos = 0;
  int action = KP_RUN;
  int rc = KP_RUN_OK;
  while (true) {
    size_t give = in.size() - pos;
    if (inStep && give > inStep) give = inStep;
    if (action == KP_RUN && pos + give == in.size()) action = KP_FINISH;
    s.next_in = cp(in) + pos;
    s.avail_in = unsigned(give);
    size_t room = outStep ? outStep : sizeof buf;
    s.next_out = reinterpret_cast<char *>(buf);
    s.avail_out = unsigned(room);
    rc = KP2_kpCompress(&s, action);
    pos += give - s.avail_in;
    out.insert(out.end(), buf, buf + (room - s.avail_out));
    if (rc == KP_STREAM_END || rc < 0) break;
  }
  KP2_kpCompressEnd(&s);
  if (rc != KP_STREAM_END) return {};
  return out;
}

struct DecodeResult {
  int rc;
  Bytes out;
  unsigned consumed;
};

// Decompresses one stream, with input/output offered in pieces of at most
// inStep / outStep bytes per call (0: everything at once).
inline DecodeResult decompress(const Bytes &in, int small = 0, size_t inStep = 0,
                               size_t outStep = 0) {
  DecodeResult r{KP_OK, {}, 0};
  kp_stream s = freshStream();
  r.rc = KP2_kpDecompressInit(&s, 0, small);
  if (r.rc != KP_OK) return r;
  unsigned char buf[65536];
  size_t pos = 0;
  while (true) {
    size_t give = in.size() - pos;
    if (inStep && give > inStep) give = inStep;
    s.next_in = cp(in) + pos;
    s.avail_in = unsigned(give);
    size_t room = outStep ? outStep : sizeof buf;
    s.next_out = reinterpret_cast<char *>(buf);
    s.avail_out = unsigned(room);
    r.rc = KP2_kpDecompress(&s);
    pos += give - s.avail_in;
    r.out.insert(r.out.end(), buf, buf + (room - s.avail_out));
    if (r.rc != KP_OK) break;
    // Input exhausted and no output produced: the stream is truncated.
    if (pos == in.size() && s.avail_out == room) break;
  }
  r.consumed = s.total_in_lo32;
  KP2_kpDecompressEnd(&s);
  return r;
}

}  // namespace kptest

#endif
