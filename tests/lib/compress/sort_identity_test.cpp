// The block sort's two paths give the same order: the suffix sort of the least
// rotation and the rotation sort, on a table of blocks and on whole files; and
// the pieces of the first path against plain reference sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

#include "common/diag.h"
#include "common/types.h"
#include "compress/block_sort.h"
#include "compress/compress_state.h"
#include "compress/sort/byte_entropy.h"
#include "compress/sort/least_rotation.h"
#include "compress/sort/lyndon_sort.h"
#include "compress/sort/suffix_sort.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// ---------------------------------------------------------------- blocks

Bytes repeated(const Bytes &word, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = word[i % word.size()];
  return b;
}

Bytes withByteChanged(Bytes b, size_t at) {
  b[at] ^= 0x01;
  return b;
}

Bytes fromString(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Fixed-size records with counters, zero padding and a few varying fields.
Bytes binaryBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    size_t rec = i / 24, field = i % 24;
    if (field < 4)
      b[i] = static_cast<unsigned char>(rec >> (8 * field));
    else if (field < 12)
      b[i] = 0;
    else if (field < 14)
      b[i] = static_cast<unsigned char>(g() % 5);
    else
      b[i] = static_cast<unsigned char>(0x40 + field);
  }
  return b;
}

Bytes twoSymbols(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto &c : b) c = (g() & 1) ? 'b' : 'a';
  return b;
}

// Runs of one byte, up to 5000 long.
Bytes longRuns(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) b.insert(b.end(), 1 + g() % 5000, static_cast<unsigned char>(g() % 4));
  b.resize(n);
  return b;
}

struct BlockCase {
  std::string name;
  Bytes block;
  bool periodic;
};

std::vector<BlockCase> blockCases() {
  Bytes abc = fromString("abc");
  Bytes word73 = textBytes(73, 7);
  Bytes word1000 = textBytes(1000, 8);
  return {
      {"single byte", {'x'}, false},
      {"two equal bytes", {'q', 'q'}, true},
      {"two bytes", {'b', 'a'}, false},
      {"random 2", randomBytes(2, 1), false},
      {"random 3000", randomBytes(3000, 2), false},
      {"text 9999", textBytes(9999, 3), false},
      {"binary 10000", binaryBytes(10000, 4), false},
      {"random 10001", randomBytes(10001, 5), false},
      {"text 99981", textBytes(99981, 6), false},
      {"binary 899981", binaryBytes(899981, 7), false},
      {"text 900000", textBytes(900000, 8), false},
      {"random 900000", randomBytes(900000, 9), false},
      {"period 3, 9999", repeated(abc, 9999), true},
      {"period 73, 10001", repeated(word73, 10001), true},
      {"period 1000, 900000", repeated(word1000, 900000), true},
      {"period 3 but one byte, 9999", withByteChanged(repeated(abc, 9999), 4321), false},
      {"period 73 but one byte, 10001", withByteChanged(repeated(word73, 10001), 0), false},
      {"period 1000 but the last byte, 900000", withByteChanged(repeated(word1000, 900000), 899999),
       false},
      {"period 3 cut short, 10000", repeated(abc, 10000), false},
      {"one byte 9999", Bytes(9999, 'a'), true},
      {"one byte 10000", Bytes(10000, 0), true},
      {"one byte 900000", Bytes(900000, 0xff), true},
      {"one byte but one, 899981", withByteChanged(Bytes(899981, 'a'), 450000), false},
      {"two symbols 100000", twoSymbols(100000, 10), false},
      {"alternating 20000", repeated(fromString("ab"), 20000), true},
      {"alternating but one, 20000", withByteChanged(repeated(fromString("ab"), 20000), 777),
       false},
      {"long runs 899981", longRuns(899981, 11), false},
      {"long runs 10001", longRuns(10001, 12), false},
  };
}

// Reference order of rotations, for small blocks with distinct rotations.
std::vector<UInt32> naiveRotationOrder(const Bytes &b) {
  std::vector<UInt32> p(b.size());
  std::iota(p.begin(), p.end(), 0u);
  size_t n = b.size();
  std::sort(p.begin(), p.end(), [&](UInt32 x, UInt32 y) {
    for (size_t k = 0; k < n; k++) {
      unsigned char cx = b[(x + k) % n], cy = b[(y + k) % n];
      if (cx != cy) return cx < cy;
    }
    return false;
  });
  return p;
}

struct Sorted {
  std::vector<UInt32> ptr;
  Int32 origPtr;
  bool operator==(const Sorted &) const = default;
};

// A digit-9 compression state whose diagnostics go to a buffer, so that the
// verbosity can choose the rotation sort without any output.
class SortState {
 public:
  SortState() {
    strm_ = freshStream();
    EXPECT_EQ(KP2_kpCompressInit(&strm_, 9, 0, 0), KP_OK);
    s_ = static_cast<EState *>(strm_.state);
    kpDiagAttach(&diag_, text_, sizeof text_);
    s_->diag = &diag_;
  }
  ~SortState() { KP2_kpCompressEnd(&strm_); }

  void load(const Bytes &b) {
    std::copy(b.begin(), b.end(), s_->block);
    s_->nblock = Int32(b.size());
  }

  // The driver at this verbosity; the block must come back unchanged.
  Sorted driver(const Bytes &b, Int32 verbosity) {
    load(b);
    s_->verbosity = verbosity;
    kpDiagClear(&diag_);
    KP2_blockSort(s_);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), s_->block)) << "block changed";
    return {{s_->ptr, s_->ptr + s_->nblock}, s_->origPtr};
  }

  // The suffix-sort path alone; false if it declined the block.
  bool lyndon(const Bytes &b, std::vector<UInt32> *ptr) {
    load(b);
    if (!lyndonSort(s_)) return false;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), s_->block)) << "block changed";
    ptr->assign(s_->ptr, s_->ptr + s_->nblock);
    return true;
  }

  std::string diagnostics() const { return std::string(diag_.text, diag_.len); }

 private:
  kp_stream strm_;
  EState *s_ = nullptr;
  KpDiag diag_{};
  char text_[4096];
};

}  // namespace

TEST(SortIdentity, BothPathsGiveTheSameOrderAndOrigin) {
  SortState st;
  for (const BlockCase &c : blockCases()) {
    SCOPED_TRACE(c.name);
    // Verbosity 2 runs the rotation sort; 0 lets the driver choose.
    Sorted rotation = st.driver(c.block, 2);
    Sorted chosen = st.driver(c.block, 0);
    EXPECT_EQ(chosen, rotation);
    EXPECT_EQ(rotation.ptr[size_t(rotation.origPtr)], 0u);

    std::vector<UInt32> lyndon;
    bool took = st.lyndon(c.block, &lyndon);
    EXPECT_EQ(took, !c.periodic);
    if (took) {
      EXPECT_EQ(lyndon, rotation.ptr);
    }
    if (!c.periodic && c.block.size() <= 3000) {
      EXPECT_EQ(rotation.ptr, naiveRotationOrder(c.block));
    }
  }
}

// The budget line is printed at verbosity 2 exactly as before, for a block
// whose rotations are distinct as well as for a periodic one.
TEST(SortIdentity, RunOutBudgetStillReportedAtVerbosityTwo) {
  SortState st;
  const Bytes blocks[] = {repeated(fromString("ab"), 20000),
                          withByteChanged(repeated(fromString("ab"), 20000), 777)};
  for (const Bytes &b : blocks) {
    st.driver(b, 2);
    EXPECT_EQ(st.diagnostics(), "    too repetitive; using fallback sorting algorithm\n");
    st.driver(b, 1);
    EXPECT_EQ(st.diagnostics(), "");
  }
}

// ---------------------------------------------------------------- whole files

namespace {

// One stream at this digit and verbosity, with diagnostics kept in a buffer.
Bytes compressAt(const Bytes &in, int digit, int verbosity) {
  kp_stream s = freshStream();
  if (KP2_kpCompressInit(&s, digit, verbosity, 0) != KP_OK) return {};
  static char text[1 << 16];
  KpDiag diag{};
  kpDiagAttach(&diag, text, sizeof text);
  static_cast<EState *>(s.state)->diag = &diag;
  Bytes out;
  std::vector<unsigned char> buf(1 << 20);
  s.next_in = cp(in);
  s.avail_in = unsigned(in.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<char *>(buf.data());
    s.avail_out = unsigned(buf.size());
    rc = KP2_kpCompress(&s, KP_FINISH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
  } while (rc == KP_FINISH_OK);
  KP2_kpCompressEnd(&s);
  if (rc != KP_STREAM_END) return {};
  return out;
}

}  // namespace

TEST(SortIdentity, CorpusFilesCompressAsWithTheRotationSort) {
  for (const char *f :
       {"canterbury/alice29.txt", "canterbury/kennedy.xls", "calgary/pic",
        "artificial/alphabet.txt", "artificial/aaa.txt", "large/world192.txt", "silesia/xml"}) {
    KP2_SKIP_WITHOUT_CORPUS(f);
    Bytes in = corpusBytes(f);
    ASSERT_FALSE(in.empty()) << f;
    for (int digit : {1, 9}) {
      Bytes now = compressAt(in, digit, 0);
      ASSERT_FALSE(now.empty()) << f << " at " << digit;
      EXPECT_TRUE(now == compressAt(in, digit, 2)) << f << " at " << digit;
    }
  }
}

// ---------------------------------------------------------------- the pieces

namespace {

// Random strings over a few symbols, where repeats and equal rotations abound.
Bytes smallAlphabet(size_t n, unsigned symbols, std::mt19937 &g) {
  Bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>('a' + g() % symbols);
  return b;
}

// High and low bytes in turn: nearly half the positions start the three-byte
// substrings the sort names, and few of those repeat, which leaves the
// recursion little scratch.
Bytes zigzag(size_t n, std::mt19937 &g) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>((i & 1 ? 0 : 128) + g() % 128);
  return b;
}

// Random bytes holding a long copy of an earlier stretch, or many copies of
// one short word: names mostly distinct, but with long ties or large groups.
Bytes randomWithCopy(size_t n, std::mt19937 &g) {
  Bytes b = randomBytes(n, g());
  std::copy(b.begin() + long(n / 10), b.begin() + long(n / 10 + n / 5), b.begin() + long(n / 2));
  return b;
}

Bytes randomWithWord(size_t n, std::mt19937 &g) {
  Bytes b = randomBytes(n, g());
  const Bytes word = {0x90, 0x10, 0x80, 0x20, 0x70};
  for (size_t at = 0; at + word.size() < n; at += 1 + g() % 400)
    std::copy(word.begin(), word.end(), b.begin() + long(at));
  return b;
}

void expectSuffixOrder(const Bytes &b) {
  size_t n = b.size();
  std::vector<UInt32> sa(n);
  std::vector<UInt32> work(static_cast<size_t>(suffixSortWorkWords(Int32(n))));
  suffixSort(b.data(), sa.data(), Int32(n), work.data());
  std::vector<UInt32> want(n);
  std::iota(want.begin(), want.end(), 0u);
  std::sort(want.begin(), want.end(), [&](UInt32 x, UInt32 y) {
    return std::lexicographical_compare(b.begin() + x, b.end(), b.begin() + y, b.end());
  });
  EXPECT_EQ(sa, want);
}

}  // namespace

TEST(SortIdentity, LeastRotationAndPeriodMatchEveryRotation) {
  std::mt19937 g(20);
  for (unsigned symbols : {1u, 2u, 3u, 256u}) {
    for (size_t n = 1; n <= 40; n++) {
      for (int rep = 0; rep < 20; rep++) {
        Bytes b = smallAlphabet(n, symbols, g);
        if (rep % 4 == 0 && n % 2 == 0)
          std::copy(b.begin(), b.begin() + long(n / 2), b.begin() + long(n / 2));
        std::vector<Bytes> rot(n);
        for (size_t i = 0; i < n; i++) {
          rot[i].insert(rot[i].end(), b.begin() + long(i), b.end());
          rot[i].insert(rot[i].end(), b.begin(), b.begin() + long(i));
        }
        Bytes least = *std::min_element(rot.begin(), rot.end());
        bool periodic = std::count(rot.begin(), rot.end(), rot[0]) > 1;
        LeastRotation lr = leastRotation(b.data(), Int32(n));
        ASSERT_EQ(lr.periodic, periodic) << "n " << n << " symbols " << symbols;
        if (!periodic) {
          ASSERT_GE(lr.start, 0);
          ASSERT_LT(size_t(lr.start), n);
          ASSERT_EQ(rot[size_t(lr.start)], least) << "n " << n << " symbols " << symbols;
        }
      }
    }
  }
}

TEST(SortIdentity, SuffixSortMatchesComparisonSort) {
  std::mt19937 g(21);
  for (unsigned symbols : {1u, 2u, 3u, 4u, 256u}) {
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(17), size_t(64),
                     size_t(255), size_t(1000), size_t(4099)}) {
      SCOPED_TRACE("n " + std::to_string(n) + " symbols " + std::to_string(symbols));
      expectSuffixOrder(smallAlphabet(n, symbols, g));
    }
  }
  for (size_t n : {size_t(1000), size_t(100000)}) {
    SCOPED_TRACE(std::to_string(n));
    expectSuffixOrder(zigzag(n, g));
    expectSuffixOrder(randomWithCopy(n, g));
    expectSuffixOrder(randomWithWord(n, g));
  }
}

TEST(SortIdentity, ByteEntropyOfKnownBlocks) {
  Bytes all(256 * 64);
  for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<unsigned char>(i / 4);
  EXPECT_DOUBLE_EQ(byteEntropy(all.data(), Int32(all.size())), 8.0);
  Bytes one(10000, 'z');
  EXPECT_DOUBLE_EQ(byteEntropy(one.data(), Int32(one.size())), 0.0);
  Bytes two = repeated(fromString("ab"), 101);  // small: every byte counts
  EXPECT_NEAR(byteEntropy(two.data(), Int32(two.size())), 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(byteEntropy(two.data(), 0), 0.0);
}
