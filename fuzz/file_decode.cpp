// The file decoder's reading of an input; see file_decode.h.
#include "file_decode.h"

#include "decode_driver.h"
#include "kplib.h"

FileDecode decodeFile(const unsigned char *data, std::size_t size, std::size_t outCap) {
  FileDecode r;
  std::size_t offset = 0;
  int streams = 0;
  while (true) {
    DecodeOptions opt;
    // Each stream gets only the room left, so the joined output never exceeds outCap.
    opt.outCap = outCap - r.out.size();
    DecodeOutcome o = runDecode(data + offset, size - offset, opt);
    r.out.insert(r.out.end(), o.out.begin(), o.out.end());
    switch (o.stop) {
      case DecodeStop::kEnd:
        streams++;
        offset += o.consumed;
        // Tested before the cap, so output that fills outCap exactly as the input ends still
        // counts as complete.
        if (offset == size) {
          r.code = KP_OK;
          return r;
        }
        if (r.out.size() == outCap) {
          r.capped = true;
          return r;
        }
        continue;
      case DecodeStop::kCapped:
        r.capped = true;
        return r;
      case DecodeStop::kTruncated:
        // This also covers bytes after a complete stream that run out before the decoder rejects
        // them.
        r.code = KP_UNEXPECTED_EOF;
        return r;
      case DecodeStop::kError:
        // A signature error counts as trailing bytes only once a stream has ended; before that it
        // is the result.
        r.code = (o.code == KP_DATA_ERROR_MAGIC && streams > 0) ? KP_OK : o.code;
        return r;
    }
  }
}
