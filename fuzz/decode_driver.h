// Drives one decompression stream over a byte buffer with cut windows and
// checks the stream contract on every call: windows and totals move together,
// a call that returns KP_OK has used up one of its windows, nothing is read or
// written outside the windows, and the memory held stays within its bound.
#ifndef KP2_FUZZ_DECODE_DRIVER_H
#define KP2_FUZZ_DECODE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alloc_ledger.h"

struct DecodeOptions {
  bool small = false;
  int threads = 1;              // 1: the serial engine; more: the parallel one
  std::uint8_t inPattern = 0;   // see WindowCuts
  std::uint8_t outPattern = 0;  // see WindowCuts
  std::uint32_t seed = 0;
  int failFrom = AllocLedger::kNeverFail;
  // Decoding stops once this many bytes have come out; a hostile stream can
  // ask for far more than any fuzz run should spend.
  std::size_t outCap = std::size_t(1) << 18;
};

enum class DecodeStop {
  kEnd,        // KP_STREAM_END
  kError,      // a negative code
  kTruncated,  // the input ran out before the end of the stream
  kCapped,     // the output reached outCap
};

struct DecodeOutcome {
  DecodeStop stop = DecodeStop::kError;
  int code = 0;              // last code returned
  std::size_t consumed = 0;  // input bytes taken by the stream
  std::vector<unsigned char> out;
};

DecodeOutcome runDecode(const unsigned char *data, std::size_t size, const DecodeOptions &opt);

#endif  // KP2_FUZZ_DECODE_DRIVER_H
