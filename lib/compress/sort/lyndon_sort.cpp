// The least rotation of a block with distinct rotations is smaller than each
// of its proper suffixes, and no proper suffix of it is also a prefix. So its
// suffixes compare as the rotations starting at the same places do, and a
// suffix sort of that rotation orders the block's rotations.
#include "compress/sort/lyndon_sort.h"

#include <cstring>

#include "compress/sort/least_rotation.h"
#include "compress/sort/suffix_sort.h"

namespace {

constexpr std::int64_t roundUp64(std::int64_t x) {
  return (x + 63) & ~std::int64_t(63);
}

}  // namespace

bool lyndonSort(EState *s) {
  Int32 n = s->nblock;
  if (n < 1) return false;
  LeastRotation lr = leastRotation(s->block, n);
  if (lr.periodic) return false;

  // The block keeps its overshoot; the copy and the scratch follow it.
  std::int64_t arr2Bytes = (std::int64_t(blockCapacity(s->blockSize100k)) + 34) * 4;
  std::int64_t textAt = roundUp64(std::int64_t(n) + 34);
  std::int64_t workAt = roundUp64(textAt + n);
  if (workAt + suffixSortWorkWords(n) * 4 > arr2Bytes) return false;

  UChar *base = reinterpret_cast<UChar *>(s->arr2);
  UChar *text = base + textAt;
  UInt32 *work = reinterpret_cast<UInt32 *>(base + workAt);
  Int32 r = lr.start;
  std::memcpy(text, s->block + r, size_t(n - r));
  std::memcpy(text + (n - r), s->block, size_t(r));

  UInt32 *ptr = s->ptr;
  suffixSort(text, ptr, n, work);
  UInt32 shift = UInt32(r), wrap = UInt32(n - r);
  for (Int32 i = 0; i < n; i++) {
    UInt32 p = ptr[i];
    ptr[i] = p >= wrap ? p - wrap : p + shift;
  }
  return true;
}
