// Drives one decompression stream, serial or parallel, over a buffer with
// input and output windows cut from a seeded sequence, and records what the
// caller sees: the last code, the bytes delivered, the bytes consumed and the
// diagnostics written to standard error.
#ifndef KP2_TESTS_PARALLEL_DECODE_RUNNER_H
#define KP2_TESTS_PARALLEL_DECODE_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "kplib.h"
#include "support/bytes.h"
#include "support/corpus.h"
#include "support/data.h"

namespace ptest {

using kp2test::Bytes;
using kp2test::corpusBytes;
using kp2test::textBytes;

struct Cuts {
  std::size_t maxIn = 0;   // 0: the whole rest on every call
  std::size_t maxOut = 0;  // 0: a 1 MB window on every call
  std::uint32_t seed = 0;  // sizes are drawn from 1..max (0 included for input)
};

struct Options {
  int threads = 1;
  int small = 0;
  int verbosity = 0;
  Cuts cuts;
  bool captureStderr = false;
  kp_stream hooks{};  // allocation hooks to install, if set
};

struct Outcome {
  int code = KP_OK;
  bool truncated = false;  // input ran out with output room left
  Bytes out;
  std::uint64_t consumed = 0;
  std::string err;
  int calls = 0;
};

Outcome decode(const Bytes &in, const Options &opt);

bool operator==(const Outcome &a, const Outcome &b);
std::string describe(const Outcome &o);

// Decodes `in` with opt and with one thread, and expects the caller to see
// the same; `what` names the case in a failure.
void expectSame(const Bytes &in, Options opt, const std::string &what);

// Compresses with the serial engine at a block-size digit.
Bytes compressSerial(const Bytes &in, int digit);

// Bit offsets of the block markers the scan finds in a stream.
std::vector<std::uint64_t> blockMarkers(const Bytes &stream);

// Byte offsets of the block markers: the byte each marker starts in.
std::vector<std::size_t> blockStarts(const Bytes &stream);

}  // namespace ptest

#endif  // KP2_TESTS_PARALLEL_DECODE_RUNNER_H
