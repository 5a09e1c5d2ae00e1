// Byte-array arithmetic for the statistics line.
#include "uint64.h"

namespace kpak2 {

// Splits a count into bytes by shifting, so host byte order doesn't matter, and prints it by
// repeated long division by 10.
void uInt64_from_UInt32s(UInt64 *n, UInt32 lo32, UInt32 hi32) {
  for (int i = 0; i < 4; i++) {
    n->b[i] = static_cast<UChar>((lo32 >> (8 * i)) & 0xFF);
    n->b[4 + i] = static_cast<UChar>((hi32 >> (8 * i)) & 0xFF);
  }
}

Bool uInt64_isZero(const UInt64 *n) {
  for (int i = 0; i < 8; i++) {
    if (n->b[i] != 0) return False;
  }
  return True;
}

double uInt64_to_double(const UInt64 *n) {
  double base = 1.0;
  double sum = 0.0;
  for (int i = 0; i < 8; i++) {
    sum += base * static_cast<double>(n->b[i]);
    base *= 256.0;
  }
  return sum;
}

Int32 uInt64_qrm10(UInt64 *n) {
  UInt32 rem = 0;
  for (int i = 7; i >= 0; i--) {
    // rem is at most 9, so tmp is at most 2559 and the quotient fits a byte. For 256, the byte 1
    // leaves remainder 1, then 256 / 10 gives 25, remainder 6.
    UInt32 tmp = rem * 256 + n->b[i];
    n->b[i] = static_cast<UChar>(tmp / 10);
    rem = tmp % 10;
  }
  return static_cast<Int32>(rem);
}

void uInt64_toAscii(char *outbuf, const UInt64 *n) {
  char buf[32];
  int nBuf = 0;
  UInt64 n_copy = *n;
  // Digits come out lowest first; zero still yields one digit.
  do {
    buf[nBuf++] = static_cast<char>('0' + uInt64_qrm10(&n_copy));
  } while (!uInt64_isZero(&n_copy));
  outbuf[nBuf] = '\0';
  for (int i = 0; i < nBuf; i++) outbuf[i] = buf[nBuf - i - 1];
}

}  // namespace kpak2
