// The library's span CRC for the fuzz builds. Its loop is compiled here without
// the sanitizers, whose check on every byte and table load made it the largest
// part of a decompression run; instead the whole span it reads is checked once
// on entry, and a bad one is reported as the address sanitizer reports any bad
// access. Every table index is a masked byte into a 256-entry table, so the
// span is all the loop can reach.
#include <sanitizer/asan_interface.h>

#include <cstddef>

#include "common/types.h"

UInt32 crcUpdateSpanUnchecked(UInt32 crc, const UChar *p, std::size_t n);

#define crcUpdateSpan crcUpdateSpanUnchecked
#include "format/crc.cpp"
#undef crcUpdateSpan

UInt32 crcUpdateSpan(UInt32 crc, const UChar *p, std::size_t n) {
  if (n > 0) {
    void *start = const_cast<UChar *>(p);
    if (void *bad = __asan_region_is_poisoned(start, n)) {
      void *frame = __builtin_frame_address(0);
      __asan_report_error(__builtin_return_address(0), frame, frame, bad, 0, n);
    }
  }
  return crcUpdateSpanUnchecked(crc, p, n);
}
