// Helpers shared by the library tests: whole-buffer stream drivers and data
// generators.
#ifndef KP2_TESTS_LIB_TEST_UTIL_H
#define KP2_TESTS_LIB_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kplib.h"

namespace kptest {

using Bytes = std::vector<unsigned char>;

inline kp_stream freshStream() {
  kp_stream s;
  std::memset(&s, 0, sizeof s);
  return s;
}

inline char *cp(const Bytes &b) {
  return const_cast<char *>(reinterpret_cast<const char *>(b.data()));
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

inline Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>(g());
  return b;
}

// Text-like data: words from a small vocabulary with spaces and newlines.
inline Bytes textBytes(size_t n, uint32_t seed) {
  static const char *words[] = {"the",  "quick", "brown", "fox",   "jumps", "over",
                                "lazy", "dog",   "and",   "block", "sort",  "data",
                                "of",   "a",     "to",    "is",    "in",    "compress"};
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) {
    const char *w = words[g() % (sizeof words / sizeof *words)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(g() % 11 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

inline Bytes readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string corpus(const std::string &rel) {
  return std::string(KP2_CORPUS_DIR) + "/" + rel;
}

}  // namespace kptest

#endif
