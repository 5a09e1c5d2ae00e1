// A 64-bit byte count kept as eight bytes, least significant first, so
// that it prints in decimal and converts to double whatever the
// platform's integer types are.
#ifndef KPAK2_UINT64_H
#define KPAK2_UINT64_H

#include "state.h"

namespace kpak2 {

struct UInt64 {
  UChar b[8];
};

void uInt64_from_UInt32s(UInt64 *n, UInt32 lo32, UInt32 hi32);
Bool uInt64_isZero(const UInt64 *n);
double uInt64_to_double(const UInt64 *n);
// Divides n by 10 in place; returns the remainder.
Int32 uInt64_qrm10(UInt64 *n);
// Decimal digits of n and a NUL; outbuf needs room for 21 characters.
void uInt64_toAscii(char *outbuf, const UInt64 *n);

}  // namespace kpak2

#endif  // KPAK2_UINT64_H
