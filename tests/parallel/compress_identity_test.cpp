// The parallel engine writes the serial engine's bytes: corpus files at every
// thread count, inputs that end blocks at and around the fill limit, and runs
// across block ends and through blocks too long to hold as input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress_driver.h"
#include "format/constants.h"

using namespace kpptest;

namespace {

std::string testName(const testing::TestParamInfo<std::string> &info) {
  std::string n = info.param;
  for (char &c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class CorpusIdentity : public testing::TestWithParam<std::string> {};

TEST_P(CorpusIdentity, EveryThreadCountGivesTheSerialBytesAtDigitsOneAndNine) {
  Bytes in = readCorpus(GetParam());
  // Under a sanitizer the large files run at one thread count and the largest
  // not at all: the identity of every count is shown by the normal build, the
  // sanitizer looks for races and leaks, and its serial runs of those files
  // would take minutes.
  if (kSanitized && in.size() > (12u << 20)) GTEST_SKIP() << "too large under a sanitizer";
  bool large = in.size() > (4u << 20);
  std::vector<int> counts = {2, 3, 8, 0};
  if (kSanitized && large) counts = {3};
  for (int digit : {1, 9}) {
    Bytes serial = compressWhole(in, digit, 1);
    ASSERT_FALSE(serial.empty());
    for (int threads : counts)
      EXPECT_EQ(serial, compressWhole(in, digit, threads))
          << "digit " << digit << ", threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusIdentity, testing::ValuesIn(corpusFiles(true)), testName);
// Without the corpus there are no files, and so no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusIdentity);

TEST(DigitIdentity, OtherDigitsOnASelectionOfFiles) {
  KP2_SKIP_WITHOUT_CORPUS("");
  for (const char *file : {"large/bible.txt", "calgary/pic", "artificial/aaa.txt"}) {
    Bytes in = readCorpus(file);
    for (int digit = 2; digit <= 8; digit++)
      EXPECT_EQ(compressWhole(in, digit, 1), compressWhole(in, digit, 3))
          << file << " digit " << digit;
  }
}

// Bytes with no two equal neighbours: every byte but the pending one is stored.
Bytes distinctBytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed;
  unsigned char prev = 0;
  for (auto &c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 16);
    if (c == prev) c++;
    prev = c;
  }
  return b;
}

struct EdgeCase {
  const char *name;
  Bytes input;
};

std::vector<EdgeCase> edgeCases() {
  const std::size_t fill = std::size_t(blockFillLimit(1));
  std::vector<EdgeCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {'x'}});
  // The block is full after fill + 1 distinct bytes (the last one pending).
  for (long d : {-2L, -1L, 0L, 1L, 2L}) {
    cases.push_back({"one block and a bit", distinctBytes(std::size_t(long(fill) + 1 + d), 7)});
    cases.push_back(
        {"two blocks and a bit", distinctBytes(std::size_t(2 * long(fill) + 2 + d), 8)});
  }
  // A run starting just before the fill limit: stored within the block,
  // carried into the next one, split at 255.
  for (std::size_t before : {1, 2, 3, 4, 5, 6})
    for (std::size_t run : {2, 3, 4, 5, 255, 256, 510, 511, 1000}) {
      Bytes b = distinctBytes(fill - before, 9);
      b.insert(b.end(), run, static_cast<unsigned char>(b.back() + 1));
      Bytes tail = distinctBytes(300, 10);
      b.insert(b.end(), tail.begin(), tail.end());
      cases.push_back({"run at the fill limit", b});
    }
  // Blocks whose input is far longer than a job holds, between ordinary ones.
  Bytes mixed = textBytes(150000, 11);
  Bytes runs = runBytes(12000000, 12, 255);
  mixed.insert(mixed.end(), runs.begin(), runs.end());
  Bytes more = textBytes(250000, 13);
  mixed.insert(mixed.end(), more.begin(), more.end());
  cases.push_back({"long runs between text", mixed});
  cases.push_back({"one long run", Bytes(3000000, 'a')});
  return cases;
}

TEST(EdgeIdentity, BlockEndsAndRunsGiveTheSerialBytes) {
  for (const EdgeCase &c : edgeCases()) {
    Bytes serial = compressWhole(c.input, 1, 1);
    ASSERT_FALSE(serial.empty()) << c.name;
    for (int threads : {2, 3}) {
      EXPECT_EQ(serial, compressWhole(c.input, 1, threads))
          << c.name << ", " << c.input.size() << " bytes, threads " << threads;
      Drive d;
      d.digit = 1;
      d.threads = threads;
      d.seed = std::uint32_t(c.input.size());
      d.maxIn = 70000;
      d.maxOut = 9000;
      DriveResult r = driveCompress(c.input, d);
      ASSERT_TRUE(r.ok) << c.name << ": " << r.failure;
      EXPECT_EQ(serial, r.out) << c.name << " in pieces, " << c.input.size() << " bytes";
    }
  }
}

}  // namespace
