// The reader is compared with the stream interface decoding the same bytes
// stream after stream: same bytes out, same number of streams, same ending.
#include "reader_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check.h"
#include "decode_driver.h"
#include "guarded_window.h"
#include "kplib.h"
#include "window_cuts.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Both readings stop once this much has come out.
constexpr std::size_t kOutCap = std::size_t(1) << 18;
// A whole read is still a finite buffer.
constexpr std::size_t kWholeRead = std::size_t(1) << 16;
constexpr int kMaxUnused = 5000;

enum class Ending {
  kClean,     // the data ended right after a stream
  kTrailing,  // something that is no stream followed a complete stream
  kError,     // a stream was damaged, truncated or no stream at all
  kCapped,    // the output cap was reached
};

struct Reading {
  Ending ending = Ending::kError;
  int code = KP_OK;  // the error code for kError
  int streams = 0;   // complete streams
  Bytes out;
};

// The reference: the stream interface over the whole buffer.
Reading readWithStreams(const unsigned char *data, std::size_t size, bool small) {
  Reading r;
  std::size_t offset = 0;
  while (true) {
    DecodeOptions opt;
    opt.small = small;
    opt.outCap = kOutCap - r.out.size();
    DecodeOutcome o = runDecode(data + offset, size - offset, opt);
    r.out.insert(r.out.end(), o.out.begin(), o.out.end());
    switch (o.stop) {
      case DecodeStop::kEnd:
        r.streams++;
        offset += o.consumed;
        if (offset == size) {
          r.ending = Ending::kClean;
          return r;
        }
        if (r.out.size() == kOutCap) {
          r.ending = Ending::kCapped;
          return r;
        }
        continue;
      case DecodeStop::kCapped:
        r.ending = Ending::kCapped;
        return r;
      case DecodeStop::kTruncated:
        r.ending = Ending::kError;
        r.code = KP_UNEXPECTED_EOF;
        return r;
      case DecodeStop::kError:
        r.code = o.code;
        r.ending =
            (o.code == KP_DATA_ERROR_MAGIC && r.streams > 0) ? Ending::kTrailing : Ending::kError;
        return r;
    }
  }
}

bool atEof(FILE *f) {
  int c = std::fgetc(f);
  if (c == EOF) return true;
  std::ungetc(c, f);
  return false;
}

// The reading under test: reader handles on one FILE.
Reading readWithHandles(FILE *f, bool small, std::uint8_t pattern, std::uint32_t seed) {
  Reading r;
  WindowCuts cuts(pattern, seed);
  // Read buffers of exactly the length asked for, kept for the process.
  static GuardedWindow window;
  char unused[kMaxUnused];
  int nUnused = 0;
  while (true) {
    int err = KP_OK;
    KPFILE *b = KP2_kpReadOpen(&err, f, 0, small ? 1 : 0, nUnused > 0 ? unused : nullptr, nUnused);
    FUZZ_CHECK(b != nullptr);
    FUZZ_CHECK(err == KP_OK);
    while (err == KP_OK) {
      std::size_t len = std::min(cuts.next(), kWholeRead);
      char *buf = window.open(len);
      int n = KP2_kpRead(&err, b, buf, int(len));
      FUZZ_CHECK(n >= 0 && std::size_t(n) <= len);
      if (err != KP_OK && err != KP_STREAM_END) FUZZ_CHECK(n == 0);
      if (err == KP_OK) FUZZ_CHECK(std::size_t(n) == len);
      const unsigned char *got = reinterpret_cast<const unsigned char *>(buf);
      r.out.insert(r.out.end(), got, got + n);
      if (r.out.size() >= kOutCap && err == KP_OK) {
        r.ending = Ending::kCapped;
        KP2_kpReadClose(&err, b);
        return r;
      }
    }
    if (err != KP_STREAM_END) {
      r.code = err;
      r.ending = (err == KP_DATA_ERROR_MAGIC && r.streams > 0) ? Ending::kTrailing : Ending::kError;
      KP2_kpReadClose(&err, b);
      FUZZ_CHECK(err == KP_OK);
      return r;
    }
    r.streams++;
    void *rest = nullptr;
    KP2_kpReadGetUnused(&err, b, &rest, &nUnused);
    FUZZ_CHECK(err == KP_OK);
    FUZZ_CHECK(nUnused >= 0 && nUnused <= kMaxUnused);
    if (nUnused > 0) std::memcpy(unused, rest, std::size_t(nUnused));
    // The unused bytes can be fetched once only.
    int n2 = -1;
    KP2_kpReadGetUnused(&err, b, &rest, &n2);
    FUZZ_CHECK(err == KP_SEQUENCE_ERROR);
    KP2_kpReadClose(&err, b);
    FUZZ_CHECK(err == KP_OK);
    if (nUnused == 0 && atEof(f)) {
      r.ending = Ending::kClean;
      return r;
    }
    if (r.out.size() >= kOutCap) {
      r.ending = Ending::kCapped;
      return r;
    }
  }
}

bool isPrefix(const Bytes &a, const Bytes &b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

void checkReader(const unsigned char *data, std::size_t size) {
  unsigned char control[kReaderControlBytes] = {0, 0, 0};
  std::size_t nControl = std::min(size, kReaderControlBytes);
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  const unsigned char *file = data + nControl;
  std::size_t fileSize = size - nControl;
  bool small = (control[1] & 1) != 0;

  Reading expected = readWithStreams(file, fileSize, small);

  std::vector<char> contents(file, file + fileSize);
  FILE *f = fmemopen(contents.empty() ? nullptr : contents.data(), fileSize, "rb");
  FUZZ_CHECK(f != nullptr);
  Reading got = readWithHandles(f, small, control[0], control[2]);
  std::fclose(f);

  if (got.ending == Ending::kCapped || expected.ending == Ending::kCapped) {
    FUZZ_CHECK(isPrefix(got.out, expected.out) || isPrefix(expected.out, got.out));
    return;
  }
  FUZZ_CHECK(got.ending == expected.ending);
  FUZZ_CHECK(got.code == expected.code);
  FUZZ_CHECK(got.streams == expected.streams);
  if (got.ending == Ending::kError)
    // A failing read returns no count, so the bytes of its last call are lost.
    FUZZ_CHECK(isPrefix(got.out, expected.out));
  else
    FUZZ_CHECK(got.out == expected.out);
}
