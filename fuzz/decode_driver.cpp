// One decompression stream driven over a buffer; see decode_driver.h.
#include "decode_driver.h"

#include <algorithm>
#include <cstring>

#include "check.h"
#include "guarded_window.h"
#include "kplib.h"
#include "parallel/parallel_decompress.h"
#include "window_cuts.h"

namespace {

// A whole window is still a finite buffer.
constexpr std::size_t kWholeWindow = std::size_t(1) << 16;

// The windows of every call, kept for the process: runs decode one stream at
// a time.
GuardedWindow &inWindow() {
  static GuardedWindow w;
  return w;
}

GuardedWindow &outWindow() {
  static GuardedWindow w;
  return w;
}

std::uint64_t total(unsigned int lo, unsigned int hi) {
  return (std::uint64_t(hi) << 32) | lo;
}

}  // namespace

DecodeOutcome runDecode(const unsigned char *data, std::size_t size, const DecodeOptions &opt) {
  DecodeOutcome result;
  int digit = headerDigit(data, size);
  std::size_t limit = decompressMemoryLimit(opt.small, digit);
  if (opt.threads != 1) limit += parDecompressMemory(opt.small, digit, opt.threads);
  AllocLedger ledger(limit, opt.failFrom);
  WindowCuts inCuts(opt.inPattern, opt.seed);
  WindowCuts outCuts(opt.outPattern, opt.seed ^ 0x5A5A5A5Au);

  kp_stream strm;
  std::memset(&strm, 0, sizeof strm);
  ledger.install(strm);
  int r = KP2_kpDecompressInitMT(&strm, 0, opt.small ? 1 : 0, opt.threads);
  if (r != KP_OK) {
    // Only a refused allocation (the DState, or the parallel engine's record)
    // can make a valid init fail; nothing stays held.
    FUZZ_CHECK(r == KP_MEM_ERROR);
    FUZZ_CHECK(ledger.refusedAny());
    FUZZ_CHECK(strm.state == nullptr);
    FUZZ_CHECK(ledger.held() == 0);
    result.code = r;
    return result;
  }
  FUZZ_CHECK(strm.state != nullptr);
  FUZZ_CHECK(total(strm.total_in_lo32, strm.total_in_hi32) == 0);
  FUZZ_CHECK(total(strm.total_out_lo32, strm.total_out_hi32) == 0);

  while (true) {
    std::size_t inLeft = size - result.consumed;
    std::size_t outLeft = opt.outCap - result.out.size();
    std::size_t inLen = std::min({inCuts.next(), kWholeWindow, inLeft});
    std::size_t outLen = std::min({outCuts.next(), kWholeWindow, outLeft});
    // Exact-size copies, so that a read or write past a window is caught.
    char *inBuf = inWindow().open(inLen);
    char *outBuf = outWindow().open(outLen);
    if (inLen > 0) std::memcpy(inBuf, data + result.consumed, inLen);
    strm.next_in = inBuf;
    strm.avail_in = unsigned(inLen);
    strm.next_out = outBuf;
    strm.avail_out = unsigned(outLen);

    r = KP2_kpDecompress(&strm);
    result.code = r;

    FUZZ_CHECK(strm.avail_in <= inLen);
    FUZZ_CHECK(strm.avail_out <= outLen);
    std::size_t took = inLen - strm.avail_in;
    std::size_t gave = outLen - strm.avail_out;
    FUZZ_CHECK(strm.next_in == inBuf + took);
    FUZZ_CHECK(strm.next_out == outBuf + gave);
    result.consumed += took;
    const unsigned char *gaveFrom = reinterpret_cast<const unsigned char *>(outBuf);
    result.out.insert(result.out.end(), gaveFrom, gaveFrom + gave);
    FUZZ_CHECK(total(strm.total_in_lo32, strm.total_in_hi32) == result.consumed);
    FUZZ_CHECK(total(strm.total_out_lo32, strm.total_out_hi32) == result.out.size());

    if (r == KP_OK) {
      // Either the input ran dry while decoding or the output window filled.
      FUZZ_CHECK(strm.avail_in == 0 || strm.avail_out == 0);
      if (result.consumed == size && strm.avail_out > 0) {
        result.stop = DecodeStop::kTruncated;
        break;
      }
      if (result.out.size() == opt.outCap) {
        result.stop = DecodeStop::kCapped;
        break;
      }
      continue;
    }
    if (r == KP_STREAM_END) {
      result.stop = DecodeStop::kEnd;
      // A finished stream refuses further work and takes nothing more.
      char spare[4] = {0, 0, 0, 0};
      strm.next_in = spare;
      strm.avail_in = sizeof spare;
      strm.next_out = spare;
      strm.avail_out = sizeof spare;
      FUZZ_CHECK(KP2_kpDecompress(&strm) == KP_SEQUENCE_ERROR);
      FUZZ_CHECK(strm.avail_in == sizeof spare && strm.avail_out == sizeof spare);
      break;
    }
    result.stop = DecodeStop::kError;
    FUZZ_CHECK(r == KP_DATA_ERROR || r == KP_DATA_ERROR_MAGIC || r == KP_MEM_ERROR);
    // The stream header is the only place a signature error can come from.
    if (r == KP_DATA_ERROR_MAGIC) FUZZ_CHECK(result.consumed <= 4);
    if (r == KP_MEM_ERROR) FUZZ_CHECK(ledger.refusedAny());
    break;
  }

  // The stream may keep no pointer into the windows past this point.
  inWindow().close();
  outWindow().close();
  FUZZ_CHECK(KP2_kpDecompressEnd(&strm) == KP_OK);
  FUZZ_CHECK(strm.state == nullptr);
  FUZZ_CHECK(ledger.held() == 0);
  FUZZ_CHECK(KP2_kpDecompressEnd(&strm) == KP_PARAM_ERROR);
  return result;
}
