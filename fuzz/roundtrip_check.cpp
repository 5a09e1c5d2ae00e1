// Compression through the stream interface, checked call by call against the
// mode table of the compression stream, then decompression of the result.
#include "roundtrip_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_ledger.h"
#include "check.h"
#include "decode_driver.h"
#include "guarded_window.h"
#include "kplib.h"
#include "window_cuts.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A whole output window is still a finite buffer.
constexpr std::size_t kWholeOut = std::size_t(1) << 16;

// Calls without any movement that a stream in the middle of a flush or
// finish may take before it counts as stuck.
constexpr int kStallLimit = 4;

// The compression stream's windows, kept for the process: runs compress one
// stream at a time.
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

Bytes tiled(const unsigned char *data, std::size_t size, unsigned tiling) {
  Bytes out(data, data + size);
  if (tiling < 12 || size == 0) return out;
  static const std::size_t kTargets[4] = {4096, 16384, 65536, 131072};
  std::size_t target = kTargets[tiling - 12];
  while (out.size() < target)
    out.insert(out.end(), data, data + std::min(size, target - out.size()));
  return out;
}

class Compressor {
 public:
  Compressor(const Bytes &data, int digit, int workFactor, std::uint8_t inPattern,
             std::uint8_t outPattern, std::uint32_t seed, unsigned flushChance)
      : data_(data),
        ledger_(compressMemoryLimit(digit)),
        inCuts_(inPattern, seed),
        outCuts_(outPattern, seed ^ 0xA5A5A5A5u),
        flushChance_(flushChance) {
    std::memset(&strm_, 0, sizeof strm_);
    ledger_.install(strm_);
    FUZZ_CHECK(KP2_kpCompressInit(&strm_, digit, 0, workFactor) == KP_OK);
  }

  ~Compressor() {
    inWindow().close();
    outWindow().close();
    FUZZ_CHECK(KP2_kpCompressEnd(&strm_) == KP_OK);
    FUZZ_CHECK(strm_.state == nullptr);
    FUZZ_CHECK(ledger_.held() == 0);
  }

  Bytes run() {
    while (pos_ < data_.size()) {
      // The coin is tossed on every call, so that the windows up to the last
      // flush do not depend on the bound.
      bool flushNow = flushChance_ > 0 && inCuts_.chance(flushChance_);
      if (flushNow && flushes_ < kRoundTripMaxFlushes) {
        flushes_++;
        flush();
      } else {
        runOnce();
      }
    }
    finish();
    FUZZ_CHECK(total(strm_.total_in_lo32, strm_.total_in_hi32) == data_.size());
    FUZZ_CHECK(total(strm_.total_out_lo32, strm_.total_out_hi32) == out_.size());
    return out_;
  }

 private:
  // Sets up an exact-size input window over the next bytes of the data.
  void openInput(std::size_t len) {
    char *inBuf = inWindow().open(len);
    if (len > 0) std::memcpy(inBuf, data_.data() + pos_, len);
    strm_.next_in = inBuf;
    strm_.avail_in = unsigned(len);
  }

  // One call with a fresh output window; returns whether anything moved.
  bool call(int action, int *code) {
    std::size_t outLen = std::min(outCuts_.next(), kWholeOut);
    char *outBuf = outWindow().open(outLen);
    strm_.next_out = outBuf;
    strm_.avail_out = unsigned(outLen);
    unsigned inBefore = strm_.avail_in;
    char *nextInBefore = strm_.next_in;

    *code = KP2_kpCompress(&strm_, action);

    FUZZ_CHECK(strm_.avail_in <= inBefore);
    FUZZ_CHECK(strm_.avail_out <= outLen);
    std::size_t took = inBefore - strm_.avail_in;
    std::size_t gave = outLen - strm_.avail_out;
    FUZZ_CHECK(strm_.next_in == nextInBefore + took);
    FUZZ_CHECK(strm_.next_out == outBuf + gave);
    pos_ += took;
    const unsigned char *gaveFrom = reinterpret_cast<const unsigned char *>(outBuf);
    out_.insert(out_.end(), gaveFrom, gaveFrom + gave);
    lastOutLen_ = outLen;
    return took > 0 || gave > 0;
  }

  void runOnce() {
    openInput(std::min(inCuts_.next(), data_.size() - pos_));
    int r;
    bool moved = call(KP_RUN, &r);
    // A run call reports progress, or a parameter error when it could move
    // nothing at all.
    FUZZ_CHECK(r == KP_RUN_OK || r == KP_PARAM_ERROR);
    FUZZ_CHECK((r == KP_RUN_OK) == moved);
  }

  void flush() {
    openInput(std::min(inCuts_.next(), data_.size() - pos_));
    int stalls = 0;
    while (true) {
      int r;
      bool moved = call(KP_FLUSH, &r);
      FUZZ_CHECK(r == KP_FLUSH_OK || r == KP_RUN_OK);
      if (r == KP_RUN_OK) {
        // A completed flush has taken all the input it covered.
        FUZZ_CHECK(strm_.avail_in == 0);
        return;
      }
      stalls = (moved || lastOutLen_ == 0) ? 0 : stalls + 1;
      FUZZ_CHECK(stalls < kStallLimit);
    }
  }

  void finish() {
    // A finish covers exactly the input in the window, so the window is the
    // rest of the data.
    openInput(data_.size() - pos_);
    int stalls = 0;
    while (true) {
      int r;
      bool moved = call(KP_FINISH, &r);
      FUZZ_CHECK(r == KP_FINISH_OK || r == KP_STREAM_END || r == KP_SEQUENCE_ERROR);
      // A sequence error here means the call moved nothing.
      if (r == KP_SEQUENCE_ERROR) FUZZ_CHECK(!moved);
      if (r == KP_STREAM_END) {
        FUZZ_CHECK(strm_.avail_in == 0);
        break;
      }
      stalls = (moved || lastOutLen_ == 0) ? 0 : stalls + 1;
      FUZZ_CHECK(stalls < kStallLimit);
    }
    // After the end the stream accepts nothing but the end call.
    int r;
    FUZZ_CHECK(!call(KP_FINISH, &r));
    FUZZ_CHECK(r == KP_SEQUENCE_ERROR);
  }

  const Bytes &data_;
  AllocLedger ledger_;
  WindowCuts inCuts_;
  WindowCuts outCuts_;
  unsigned flushChance_;
  kp_stream strm_;
  std::size_t lastOutLen_ = 0;
  std::size_t pos_ = 0;
  int flushes_ = 0;
  Bytes out_;
};

}  // namespace

void checkRoundTrip(const unsigned char *data, std::size_t size) {
  unsigned char control[kRoundTripControlBytes] = {0, 0, 0, 0, 0, 0};
  std::size_t nControl = std::min(size, kRoundTripControlBytes);
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  int digit = 1 + control[0] % 9;
  int workFactor = control[1] % 251;
  Bytes input = tiled(data + nControl, size - nControl, control[5] >> 4);

  Bytes packed;
  {
    Compressor c(input, digit, workFactor, control[2], control[3],
                 std::uint32_t(control[4]) << 8 | control[5], control[4]);
    packed = c.run();
  }

  FUZZ_CHECK(headerDigit(packed.data(), packed.size()) == digit);
  if (input.empty()) {
    // The empty stream: header, end-of-stream magic and a combined CRC of 0.
    const unsigned char empty[14] = {0x4B, 0x50, 0x68, static_cast<unsigned char>('0' + digit),
                                     0x17, 0x72, 0x45, 0x38,
                                     0x50, 0x90, 0,    0,
                                     0,    0};
    FUZZ_CHECK(packed == Bytes(empty, empty + sizeof empty));
  }

  DecodeOptions opt;
  opt.small = (control[5] & 1) != 0;
  opt.inPattern = control[3];
  opt.outPattern = control[2];
  opt.seed = control[4];
  // One byte of room beyond the original shows up any surplus output.
  opt.outCap = input.size() + 1;
  DecodeOutcome back = runDecode(packed.data(), packed.size(), opt);
  FUZZ_CHECK(back.stop == DecodeStop::kEnd);
  FUZZ_CHECK(back.code == KP_STREAM_END);
  FUZZ_CHECK(back.consumed == packed.size());
  FUZZ_CHECK(back.out == input);
}
