// The value of an option that takes a count, such as --threads=N.
#ifndef KPAK2_COUNT_OPTION_H
#define KPAK2_COUNT_OPTION_H

#include "state.h"

namespace kpak2 {

// If `word` is `prefix` followed by a count, stores the count in `*value`.
// Returns false when the word does not start with `prefix`.
// `*valid` tells whether the rest is a count: one or more decimal digits,
// no sign, no spaces, no trailing characters, and at most INT32_MAX.
bool matchCountOption(const Char *word, const Char *prefix, Int32 *value, bool *valid);

// Reads a count as described above; false when `text` is none.
bool parseCount(const Char *text, Int32 *value);

}  // namespace kpak2

#endif  // KPAK2_COUNT_OPTION_H
