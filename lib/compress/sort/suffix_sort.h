// Suffix sorting by induced sorting, in linear time.
#ifndef KP2_SORT_SUFFIX_SORT_H
#define KP2_SORT_SUFFIX_SORT_H

#include <cstdint>

// Words of scratch suffixSort needs for a text of n bytes.
constexpr std::int64_t suffixSortWorkWords(std::int32_t n) {
  return n / 2 + 1;
}

// Puts the start of every suffix of text[0..n) into sa[0..n) in increasing
// order, a suffix that is a prefix of another coming first. work holds
// suffixSortWorkWords(n) words of scratch; n < 2^31.
void suffixSort(const unsigned char *text, std::uint32_t *sa, std::int32_t n, std::uint32_t *work);

#endif  // KP2_SORT_SUFFIX_SORT_H
