// One thread against several; see parallel_decompress_check.h.
#include "parallel_decompress_check.h"

#include "check.h"
#include "decode_driver.h"
#include "decompress_check.h"
#include "kplib.h"

void checkParallelDecompress(const unsigned char *data, std::size_t size) {
  unsigned char control[kDecompressControlBytes] = {0, 0, 0, 0};
  std::size_t nControl = size < kDecompressControlBytes ? size : kDecompressControlBytes;
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  const unsigned char *stream = data + nControl;
  std::size_t streamSize = size - nControl;

  DecodeOptions serial;
  serial.small = (control[3] & 0x08) != 0;
  // Copied once small is set, so both runs decode in the same mode and differ only in the settings
  // below.
  DecodeOptions parallel = serial;
  parallel.threads = 2 + (control[3] & 0x07);
  parallel.inPattern = control[0];
  parallel.outPattern = control[1];
  parallel.seed = control[2];
  // For 0xB2, bit 7 is set and bits 4 to 6 give 3, so allocations fail from number 3 on, with 2 +
  // 2 = 4 threads.
  if (control[3] & 0x80) parallel.failFrom = (control[3] >> 4) & 0x07;

  DecodeOutcome a = runDecode(stream, streamSize, serial);
  DecodeOutcome b = runDecode(stream, streamSize, parallel);

  // A refused allocation ends the parallel run before any output.
  if (b.code == KP_MEM_ERROR && parallel.failFrom >= 0) {
    FUZZ_CHECK(b.out.empty());
    return;
  }
  FUZZ_CHECK(a.code == b.code);
  FUZZ_CHECK(a.stop == b.stop);
  FUZZ_CHECK(a.out == b.out);
  if (a.stop == DecodeStop::kEnd) FUZZ_CHECK(a.consumed == b.consumed);
}
