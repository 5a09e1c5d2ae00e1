// The parallel decoder against the serial one on valid input: corpus files
// written by the serial engine, any thread count, fast and small mode, any
// window cuts, concatenated streams and trailing bytes.
#include <gtest/gtest.h>

#include <map>

#include "decode_runner.h"

namespace ptest {
namespace {

// Compresses each pair of file and digit once and keeps the result for the rest of the run, since
// the tests decode the same input many times. The returned reference stays good while later calls
// add entries, because inserting into a std::map does not move its existing elements.
const Bytes &compressedCorpus(const std::string &rel, int digit) {
  static std::map<std::pair<std::string, int>, Bytes> cache;
  auto key = std::make_pair(rel, digit);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, compressSerial(corpusBytes(rel), digit)).first;
  return it->second;
}

struct CorpusCase {
  const char *file;
  int digit;
};

// Text, binary, incompressible, and long runs that overflow a job's window.
const CorpusCase kCorpus[] = {
    {"calgary/book1", 1},          {"calgary/book1", 9},      {"canterbury/kennedy.xls", 1},
    {"canterbury/kennedy.xls", 9}, {"canterbury/ptt5", 9},    {"artificial/aaa.txt", 1},
    {"artificial/random.txt", 1},  {"large/world192.txt", 9}, {"calgary/geo", 1},
};

TEST(ParallelDecompressIdentity, CorpusFilesMatchSerial) {
  KP2_SKIP_WITHOUT_CORPUS("");
  for (const CorpusCase &c : kCorpus) {
    const Bytes &in = compressedCorpus(c.file, c.digit);
    // Four thread counts by two modes give eight decodes of each compressed input.
    for (int threads : {2, 3, 8, 0})
      for (int small : {0, 1}) {
        Options opt;
        opt.threads = threads;
        opt.small = small;
        expectSame(in, opt, std::string(c.file) + " -" + std::to_string(c.digit));
      }
  }
}

TEST(ParallelDecompressIdentity, RandomWindowCutsMatchSerial) {
  KP2_SKIP_WITHOUT_CORPUS("");
  struct CutCase {
    std::size_t maxIn, maxOut;
  };
  // Lopsided limits make one side wait for the other: {1 << 20, 7} offers up to a megabyte of
  // input but at most seven output bytes a call, while {300, 200000} starves the input instead.
  const CutCase cuts[] = {{5000, 5000}, {70000, 300}, {300, 200000}, {1 << 20, 7}};
  const Bytes &in = compressedCorpus("calgary/book1", 1);
  std::uint32_t seed = 1;
  for (const CutCase &c : cuts)
    for (int threads : {2, 8})
      for (int small : {0, 1}) {
        Options opt;
        opt.threads = threads;
        opt.small = small;
        // The counter gives each of the 16 combinations its own seed, 1 to 16, and the same ones
        // on each run, so a failing combination can be repeated.
        opt.cuts = Cuts{c.maxIn, c.maxOut, seed++};
        expectSame(in, opt, "cuts " + std::to_string(c.maxIn) + "/" + std::to_string(c.maxOut));
      }
}

TEST(ParallelDecompressIdentity, OneInputByteAtATime) {
  Bytes in = compressSerial(textBytes(260000, 7), 1);
  for (int small : {0, 1}) {
    Options opt;
    opt.threads = 3;
    opt.small = small;
    opt.cuts = Cuts{1, 4000, 11};
    expectSame(in, opt, "one byte per call");
  }
}

TEST(ParallelDecompressIdentity, EmptyAndOneBlockStreams) {
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(99981), std::size_t(99982)}) {
    Bytes in = compressSerial(textBytes(n, 3), 1);
    Options opt;
    opt.threads = 4;
    expectSame(in, opt, "size " + std::to_string(n));
    // The same stream and options again, now with one byte of room on each side per call.
    opt.cuts = Cuts{1, 1, 5};
    expectSame(in, opt, "size " + std::to_string(n) + " byte by byte");
  }
}

TEST(ParallelDecompressIdentity, ConcatenatedStreamsAndTrailingBytesConsumeAsSerial) {
  Bytes a = compressSerial(textBytes(350000, 1), 1);
  Bytes b = compressSerial(textBytes(120000, 2), 2);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  const char garbage[] = "trailing bytes that are no stream";
  // sizeof counts the terminating zero, so 34 bytes follow the second stream: 33 characters and
  // the zero.
  all.insert(all.end(), garbage, garbage + sizeof garbage);
  for (const Cuts &cuts : {Cuts{}, Cuts{3000, 4000, 9}, Cuts{1, 50000, 10}})
    for (int small : {0, 1}) {
      Options opt;
      opt.threads = 3;
      opt.small = small;
      opt.cuts = cuts;
      Outcome first = decode(all, opt);
      ASSERT_EQ(first.code, KP_STREAM_END);
      // The count must stop exactly at the end of a, though bytes of b may already lie in the same
      // input window. The next decode starts from this count, so one byte too many would cut the
      // head off b.
      EXPECT_EQ(first.consumed, a.size());
      expectSame(all, opt, "first of two streams");
      Bytes rest(all.begin() + long(first.consumed), all.end());
      Outcome second = decode(rest, opt);
      ASSERT_EQ(second.code, KP_STREAM_END);
      EXPECT_EQ(second.consumed, b.size());
      expectSame(rest, opt, "second of two streams");
      // No fixed result is expected for these leftover bytes; what the serial decoder does with
      // them is the measure.
      Bytes tail(rest.begin() + long(second.consumed), rest.end());
      expectSame(tail, opt, "trailing bytes");
    }
}

}  // namespace
}  // namespace ptest
