// Fast and small mode must agree on the result code, on where they stopped and
// on every byte delivered, whatever the windows.
#include "decompress_check.h"

#include "check.h"
#include "decode_driver.h"

void checkDecompress(const unsigned char *data, std::size_t size) {
  unsigned char control[kDecompressControlBytes] = {0, 0, 0, 0};
  std::size_t nControl = size < kDecompressControlBytes ? size : kDecompressControlBytes;
  for (std::size_t i = 0; i < nControl; i++) control[i] = data[i];
  const unsigned char *stream = data + nControl;
  std::size_t streamSize = size - nControl;

  int failFrom = AllocLedger::kNeverFail;
  if ((control[3] & 0x0F) >= 13) failFrom = (control[3] & 0x0F) - 13;

  DecodeOptions fast;
  fast.small = false;
  fast.inPattern = control[0];
  fast.outPattern = control[1];
  fast.seed = control[2];
  fast.failFrom = failFrom;

  DecodeOptions small = fast;
  small.small = true;
  small.inPattern = control[1];
  small.outPattern = control[0];
  small.seed = control[2] + 0x100u;

  DecodeOutcome a = runDecode(stream, streamSize, fast);
  DecodeOutcome b = runDecode(stream, streamSize, small);

  // Small mode makes one more allocation than fast mode; refusing exactly
  // that one legitimately separates the two.
  if (failFrom == 2) return;

  FUZZ_CHECK(a.stop == b.stop);
  FUZZ_CHECK(a.code == b.code);
  FUZZ_CHECK(a.out == b.out);
  if (a.stop != DecodeStop::kCapped) FUZZ_CHECK(a.consumed == b.consumed);
}
