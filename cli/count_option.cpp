// Counts given as option values.
#include "count_option.h"

#include <cstdint>
#include <cstring>

namespace kpak2 {

bool parseCount(const Char *text, Int32 *value) {
  if (*text == '\0') return false;
  std::int64_t v = 0;
  for (const Char *p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked at every digit, so that the sum itself cannot overflow.
    if (v > INT32_MAX) return false;
  }
  *value = static_cast<Int32>(v);
  return true;
}

bool matchCountOption(const Char *word, const Char *prefix, Int32 *value, bool *valid) {
  std::size_t n = std::strlen(prefix);
  if (std::strncmp(word, prefix, n) != 0) return false;
  *valid = parseCount(word + n, value);
  return true;
}

}  // namespace kpak2
