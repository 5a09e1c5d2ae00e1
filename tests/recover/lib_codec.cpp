/*
 * Drives the library's stream calls over whole strings held in memory. Both functions hand over
 * all input at once, then drain a 64 KB output buffer in a loop until the library reports
 * something other than progress. Compression throws on failure, while decompression returns its
 * final status, since tests decode damaged data on purpose.
 */
#include "lib_codec.h"

#include <stdexcept>
#include <vector>

#include "kplib.h"
#include "recover_fixture.h"

std::string compressStream(const std::string &data, int blockSize100k) {
  kp_stream strm{};
  if (KP2_kpCompressInit(&strm, blockSize100k, 0, 0) != KP_OK) {
    throw std::runtime_error("compress init failed");
  }
  // next_in takes a pointer to non-const char, so the library gets a copy.
  std::string input = data;
  std::string out;
  std::vector<char> buf(1 << 16);
  strm.next_in = input.data();
  strm.avail_in = static_cast<unsigned>(input.size());
  int ret;
  do {
    strm.next_out = buf.data();
    strm.avail_out = static_cast<unsigned>(buf.size());
    // Once the input is used up the action stays KP_FINISH. Empty data starts with it at once.
    ret = KP2_kpCompress(&strm, strm.avail_in > 0 ? KP_RUN : KP_FINISH);
    out.append(buf.data(), buf.size() - strm.avail_out);
  } while (ret == KP_RUN_OK || ret == KP_FINISH_OK);
  KP2_kpCompressEnd(&strm);
  // Checked after the End call, so the stream's memory is released before the throw.
  if (ret != KP_STREAM_END) throw std::runtime_error("compress failed");
  return out;
}

Decoded decompressStream(const std::string &compressed) {
  kp_stream strm{};
  Decoded d{KP_OK, "", 0};
  if (KP2_kpDecompressInit(&strm, 0, 0) != KP_OK) throw std::runtime_error("init failed");
  std::string input = compressed;
  std::vector<char> buf(1 << 16);
  strm.next_in = input.data();
  strm.avail_in = static_cast<unsigned>(input.size());
  for (;;) {
    strm.next_out = buf.data();
    strm.avail_out = static_cast<unsigned>(buf.size());
    d.status = KP2_kpDecompress(&strm);
    std::size_t produced = buf.size() - strm.avail_out;
    d.data.append(buf.data(), produced);
    if (d.status != KP_OK) break;
    // With cut-off input the library could go on returning KP_OK without progress, and the loop
    // would never end.
    if (strm.avail_in == 0 && produced == 0) {
      d.status = KP_UNEXPECTED_EOF;
      break;
    }
  }
  d.left = strm.avail_in;
  KP2_kpDecompressEnd(&strm);
  return d;
}
