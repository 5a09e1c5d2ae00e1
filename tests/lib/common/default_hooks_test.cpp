// The C heap hooks used where the caller gives none: every size, on either
// side of the size from which large pages are asked for, gives memory that is
// usable to its last byte and released whole.
#include "common/default_hooks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DefaultHooks, EverySizeIsUsableToItsLastByte) {
  const Int32 mb = 1 << 20;
  const Int32 sizes[] = {0,           1,       4095,       2 * mb - 1,   2 * mb,
                         8 * mb - 1,  8 * mb,  8 * mb + 1, 9 * mb + 123, 31 * mb + 7,
                         32 * mb - 1, 32 * mb, 33 * mb + 5};
  for (Int32 size : sizes) {
    char *p = static_cast<char *>(default_kpalloc(nullptr, size, 1));
    if (size > 0) {
      ASSERT_NE(p, nullptr) << size;
      std::memset(p, 0x5a, std::size_t(size));
      EXPECT_EQ(p[size - 1], 0x5a) << size;
    }
    default_kpfree(nullptr, p);
  }
}

TEST(DefaultHooks, ItemsAndSizeMultiply) {
  char *p = static_cast<char *>(default_kpalloc(nullptr, 3, 3 << 20));
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, std::size_t(9) << 20);
  default_kpfree(nullptr, p);
  default_kpfree(nullptr, nullptr);
}

// A negative count is refused with a null pointer, never read as a huge or
// wrapped size.
TEST(DefaultHooks, ImpossibleRequestsAreRefused) {
  struct Case {
    Int32 items, size;
  };
  const Case cases[] = {{-1, 1}, {1, -1}, {-1, -1}, {-7, 1 << 20}, {1 << 20, -7}};
  for (const Case &c : cases)
    EXPECT_EQ(default_kpalloc(nullptr, c.items, c.size), nullptr) << c.items << " x " << c.size;
}

}  // namespace
