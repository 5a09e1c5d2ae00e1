/*
 * Drives a whole memory buffer through the library's stream calls, with one loop for each
 * direction. Each pass refills used-up input, opens a new output window when the last one is full,
 * makes one library call and decides whether to go on. Output positions come from the stream's own
 * totals. After a successful init, both success and failure leave through the End call, so the
 * counter then shows any memory not given back.
 */
#include "stream_codec.h"

#include <algorithm>

namespace kpbench {

namespace {

// Joins the two halves of a 64-bit count: lo 5 and hi 1 give 4294967301.
std::size_t total(unsigned int lo, unsigned int hi) {
  return (std::size_t(hi) << 32) | std::size_t(lo);
}

unsigned int windowOf(std::size_t remaining, std::size_t window) {
  return unsigned(std::min(remaining, window));
}

// Offers the next window of input once the previous one is used up.
void refillInput(kp_stream &strm, const char *in, std::size_t n, std::size_t window,
                 std::size_t &handed) {
  if (strm.avail_in == 0 && handed < n) {
    strm.next_in = const_cast<char *>(in + handed);
    strm.avail_in = windowOf(n - handed, window);
    // Counts bytes offered, not bytes consumed; some may still wait in avail_in.
    handed += strm.avail_in;
  }
}

}  // namespace

int compressBuffer(const char *in, std::size_t n, int blockSize100k, int workFactor,
                   std::size_t window, Buffer out, std::size_t *written, AllocCounter *mem) {
  kp_stream strm{};
  installCountingHooks(&strm, mem);
  int r = KP2_kpCompressInit(&strm, blockSize100k, 0, workFactor);
  // Nothing was started, so End is skipped and *written keeps the caller's value.
  if (r != KP_OK) return r;

  std::size_t handed = 0;
  int result = KP_OK;
  while (true) {
    refillInput(strm, in, n, window, handed);
    if (strm.avail_out == 0) {
      std::size_t produced = total(strm.total_out_lo32, strm.total_out_hi32);
      if (produced >= out.capacity) {
        result = KP_OUTBUFF_FULL;
        break;
      }
      strm.next_out = out.data + produced;
      strm.avail_out = windowOf(out.capacity - produced, window);
    }
    // True from the pass that offers the last window, or at once for empty input. No input is
    // added afterwards, so every later call is KP_FINISH too.
    bool finishing = handed == n;
    r = KP2_kpCompress(&strm, finishing ? KP_FINISH : KP_RUN);
    if (r < 0) {
      result = r;
      break;
    }
    if (finishing && r == KP_STREAM_END) break;
  }
  *written = total(strm.total_out_lo32, strm.total_out_hi32);
  KP2_kpCompressEnd(&strm);
  return result;
}

int decompressBuffer(const char *in, std::size_t n, int small, std::size_t window, Buffer out,
                     std::size_t *written, AllocCounter *mem) {
  kp_stream strm{};
  installCountingHooks(&strm, mem);
  int r = KP2_kpDecompressInit(&strm, 0, small);
  if (r != KP_OK) return r;

  std::size_t handed = 0;
  int result = KP_OK;
  while (true) {
    refillInput(strm, in, n, window, handed);
    std::size_t produced = total(strm.total_out_lo32, strm.total_out_hi32);
    if (strm.avail_out == 0) {
      // This comes before the call, so a buffer of exactly the right size can fail here if the
      // stream end has not yet been reported. Callers need a spare byte.
      if (produced >= out.capacity) {
        result = KP_OUTBUFF_FULL;
        break;
      }
      strm.next_out = out.data + produced;
      strm.avail_out = windowOf(out.capacity - produced, window);
    }
    std::size_t consumed = total(strm.total_in_lo32, strm.total_in_hi32);
    r = KP2_kpDecompress(&strm);
    if (r == KP_STREAM_END) {
      // Unread bytes may sit in the current window or in windows not yet offered, so both are
      // tested.
      if (strm.avail_in != 0 || handed != n) result = KP_DATA_ERROR;
      break;
    }
    if (r < 0) {
      result = r;
      break;
    }
    bool moved = total(strm.total_in_lo32, strm.total_in_hi32) != consumed ||
                 total(strm.total_out_lo32, strm.total_out_hi32) != produced;
    if (!moved) {
      // With input and room on offer the decoder always moves, unless the
      // stream has ended early.
      result = handed == n && strm.avail_in == 0 ? KP_UNEXPECTED_EOF : KP_SEQUENCE_ERROR;
      break;
    }
  }
  *written = total(strm.total_out_lo32, strm.total_out_hi32);
  KP2_kpDecompressEnd(&strm);
  return result;
}

}  // namespace kpbench
