// The two block sorts: agreement on blocks with distinct rotations, the work
// budget, and the fixed orders of periodic blocks.
#include "compress/block_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "common/types.h"
#include "compress/compress_state.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// Arrays laid out as a compression state lays them out for digit 9.
struct SortArrays {
  std::vector<UInt32> arr1 = std::vector<UInt32>(900000);
  std::vector<UInt32> arr2 = std::vector<UInt32>(900034);
  std::vector<UInt32> ftab = std::vector<UInt32>(65537);
  UChar *block() { return reinterpret_cast<UChar *>(arr2.data()); }

  void load(const Bytes &b) { std::copy(b.begin(), b.end(), block()); }

  std::vector<UInt32> fallback(const Bytes &b) {
    load(b);
    fallbackSort(arr1.data(), arr2.data(), ftab.data(), Int32(b.size()), 0);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), block())) << "block not rebuilt";
    return {arr1.begin(), arr1.begin() + long(b.size())};
  }

  std::vector<UInt32> main(const Bytes &b, Int32 *budget) {
    load(b);
    size_t q = b.size() + 34;
    if (q & 1) q++;
    mainSort(arr1.data(), block(), reinterpret_cast<UInt16 *>(block() + q), ftab.data(),
             Int32(b.size()), 0, budget);
    return {arr1.begin(), arr1.begin() + long(b.size())};
  }
};

// Reference order of rotations for checking small blocks.
std::vector<UInt32> naiveOrder(const Bytes &b) {
  std::vector<UInt32> p(b.size());
  std::iota(p.begin(), p.end(), 0u);
  size_t n = b.size();
  std::stable_sort(p.begin(), p.end(), [&](UInt32 x, UInt32 y) {
    for (size_t k = 0; k < n; k++) {
      unsigned char cx = b[(x + k) % n], cy = b[(y + k) % n];
      if (cx != cy) return cx < cy;
    }
    return false;
  });
  return p;
}

Bytes structured(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>((i * i / 7 + i / 1000) % 23);
  b[n / 2] ^= 0x40;  // breaks any period
  return b;
}

}  // namespace

TEST(BlockSort, MainAndFallbackAgreeOnDistinctRotations) {
  SortArrays a;
  const Bytes blocks[] = {randomBytes(10000, 1), randomBytes(65536, 2), textBytes(10000, 3),
                          textBytes(200000, 4),  structured(30000),     structured(12345)};
  for (const Bytes &b : blocks) {
    Int32 budget = 1 << 30;
    std::vector<UInt32> m = a.main(b, &budget);
    ASSERT_GE(budget, 0);
    std::vector<UInt32> f = a.fallback(b);
    EXPECT_EQ(m, f) << "block of " << b.size() << " bytes";
  }
}

TEST(BlockSort, FallbackMatchesReferenceOrder) {
  SortArrays a;
  for (uint32_t seed = 1; seed <= 20; seed++) {
    Bytes b = textBytes(1 + seed * 37, seed);
    b.back() = 0xFF;  // the only 0xFF makes every rotation distinct
    EXPECT_EQ(a.fallback(b), naiveOrder(b)) << "seed " << seed;
  }
}

// Two alternating values: every comparison runs the whole block, so the
// budget runs out for any work factor and the driver falls back.
TEST(BlockSort, BudgetExhaustionSwitchesToFallback) {
  Bytes b(20000);
  for (size_t i = 0; i < b.size(); i++) b[i] = (i & 1) ? 'b' : 'a';
  SortArrays a;
  for (int wf : {1, 30, 100}) {
    Int32 budget = Int32(b.size()) * ((wf - 1) / 3);
    a.main(b, &budget);
    EXPECT_LT(budget, 0) << "work factor " << wf;
  }

  kp_stream strm = freshStream();
  ASSERT_EQ(KP2_kpCompressInit(&strm, 1, 0, 250), KP_OK);
  EState *s = static_cast<EState *>(strm.state);
  std::copy(b.begin(), b.end(), s->block);
  s->nblock = Int32(b.size());
  KP2_blockSort(s);
  std::vector<UInt32> got(s->ptr, s->ptr + s->nblock);
  EXPECT_EQ(got, a.fallback(b));
  EXPECT_EQ(s->ptr[s->origPtr], 0u);
  KP2_kpCompressEnd(&strm);
}

TEST(BlockSort, OneValueBlocks) {
  SortArrays a;
  // Main sort: ascending order, no budget spent.
  Bytes big(10000, 'q');
  Int32 budget = 0;
  std::vector<UInt32> m = a.main(big, &budget);
  EXPECT_EQ(budget, 0);
  for (size_t i = 0; i < m.size(); i++) ASSERT_EQ(m[i], i);
  // Fallback sort: nothing moves from the descending first placement.
  Bytes small(5, 'q');
  EXPECT_EQ(a.fallback(small), (std::vector<UInt32>{4, 3, 2, 1, 0}));
}

TEST(BlockSort, DriverOriginPointerOfSmallPeriodicBlocks) {
  struct Case {
    Bytes block;
    std::vector<UInt32> ptr;
    Int32 origPtr;
  };
  const Case cases[] = {
      {{'x'}, {0}, 0},
      {{'q', 'q', 'q', 'q', 'q'}, {4, 3, 2, 1, 0}, 4},
      {{'a', 'b', 'a', 'b'}, {2, 0, 3, 1}, 1},
  };
  for (const auto &c : cases) {
    kp_stream strm = freshStream();
    ASSERT_EQ(KP2_kpCompressInit(&strm, 1, 0, 0), KP_OK);
    EState *s = static_cast<EState *>(strm.state);
    std::copy(c.block.begin(), c.block.end(), s->block);
    s->nblock = Int32(c.block.size());
    KP2_blockSort(s);
    EXPECT_EQ(std::vector<UInt32>(s->ptr, s->ptr + s->nblock), c.ptr);
    EXPECT_EQ(s->origPtr, c.origPtr);
    KP2_kpCompressEnd(&strm);
  }
}
