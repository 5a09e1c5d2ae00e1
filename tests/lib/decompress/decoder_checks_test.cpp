// The block decoder's checks on crafted streams: each structural limit is
// enforced at the step that reads it, and valid edge cases are accepted.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "common/types.h"
#include "decompress/decode_state.h"
#include "decompress/output_stage.h"
#include "format/crc.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

class BitWriter {
 public:
  void put(UInt32 v, int n) {
    for (int i = n - 1; i >= 0; i--) bits_.push_back((v >> i) & 1);
  }
  void bytes(std::initializer_list<int> bs) {
    for (int b : bs) put(UInt32(b), 8);
  }
  Bytes finish() const {
    Bytes out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); i++)
      if (bits_[i]) out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// One block over the byte values in `values`, with every table giving every
// symbol the same code length, so a symbol's code is its number.
struct CraftedBlock {
  char digit = '1';
  UInt32 crc = 0;
  int randomised = 0;
  UInt32 origPtr = 0;
  std::vector<int> values = {'a'};
  std::vector<int> extraCoarse;  // range bits set with no value in use
  int nGroups = 2;
  int nSelectors = 1;
  int selectorValue = 0;  // unary value written for every selector
  int codeLen = 2;
  std::vector<int> lengthSteps;       // raw (more, step) pairs before the first symbol's end bit
  std::vector<int> symbols = {0, 2};  // ZRUN1 EOB: the block "a"
  bool trailer = true;
  UInt32 combinedCrc = 0;

  int alphaSize() const { return int(values.size()) + 2; }

  Bytes build() const {
    BitWriter w;
    w.bytes({0x4B, 0x50, 0x68, digit});
    w.bytes({0x31, 0x41, 0x59, 0x26, 0x53, 0x59});
    w.put(crc, 32);
    w.put(UInt32(randomised), 1);
    w.put(origPtr, 24);
    bool coarse[16] = {};
    for (int v : values) coarse[v / 16] = true;
    for (int c : extraCoarse) coarse[c] = true;
    for (int i = 0; i < 16; i++) w.put(coarse[i], 1);
    for (int i = 0; i < 16; i++)
      if (coarse[i])
        for (int j = 0; j < 16; j++) {
          bool used = false;
          for (int v : values) used |= (v == i * 16 + j);
          w.put(used, 1);
        }
    w.put(UInt32(nGroups), 3);
    w.put(UInt32(nSelectors), 15);
    for (int i = 0; i < nSelectors; i++) {
      for (int k = 0; k < selectorValue; k++) w.put(1, 1);
      w.put(0, 1);
    }
    for (int t = 0; t < nGroups; t++) {
      w.put(UInt32(codeLen), 5);
      for (int i = 0; i < alphaSize(); i++) {
        if (i == 0)
          for (int b : lengthSteps) w.put(UInt32(b), 1);
        w.put(0, 1);
      }
    }
    for (int sym : symbols) w.put(UInt32(sym), codeLen);
    if (trailer) {
      w.bytes({0x17, 0x72, 0x45, 0x38, 0x50, 0x90});
      w.put(combinedCrc, 32);
    }
    return w.finish();
  }
};

UInt32 crcOf(const Bytes &b) {
  UInt32 r = 0xFFFFFFFFu;
  for (unsigned char c : b) r = crcUpdate(r, c);
  return ~r;
}

// Output of a block whose sorted bytes are all one value: the first-stage
// run-length coding read back from `n` equal block bytes.
Bytes expandEqualBytes(unsigned char v, size_t n) {
  Bytes out;
  size_t i = 0;
  while (i < n) {
    size_t take = std::min<size_t>(4, n - i);
    out.insert(out.end(), take, v);
    i += take;
    if (take == 4 && i < n) {
      out.insert(out.end(), v, v);
      i++;
    }
  }
  return out;
}

// A valid one-value block of `n` bytes written as one zero run.
CraftedBlock validRun(size_t n) {
  CraftedBlock b;
  b.symbols.clear();
  for (size_t m = n; m > 0; m = (m - 1) / 2) b.symbols.push_back((m - 1) % 2 == 0 ? 0 : 1);
  b.symbols.push_back(2);
  b.nSelectors = int((b.symbols.size() + 49) / 50);
  b.crc = b.combinedCrc = crcOf(expandEqualBytes('a', n));
  return b;
}

// Runs the decoder over the whole stream and returns the step it stopped at.
struct Outcome {
  int rc;
  Int32 step;
  Bytes out;
};

Outcome run(const Bytes &z, int small = 0) {
  kp_stream s = freshStream();
  EXPECT_EQ(KP2_kpDecompressInit(&s, 0, small), KP_OK);
  Outcome o{KP_OK, 0, {}};
  std::vector<char> buf(4 << 20);
  s.next_in = cp(z);
  s.avail_in = unsigned(z.size());
  s.next_out = buf.data();
  s.avail_out = unsigned(buf.size());
  o.rc = KP2_kpDecompress(&s);
  o.step = static_cast<DState *>(s.state)->state;
  o.out.assign(buf.data(), buf.data() + (buf.size() - s.avail_out));
  KP2_kpDecompressEnd(&s);
  return o;
}

}  // namespace

TEST(DecoderChecks, StreamHeader) {
  struct Case {
    Bytes stream;
    int rc;
  };
  const Case cases[] = {
      {{'K', 'P', 'h', '0'}, KP_DATA_ERROR_MAGIC},
      {{'K', 'P', 'h', ':'}, KP_DATA_ERROR_MAGIC},
      {{'X', 'P', 'h', '9'}, KP_DATA_ERROR_MAGIC},
      {{'K', 'Q', 'h', '9'}, KP_DATA_ERROR_MAGIC},
      {{'K', 'P', 'H', '9'}, KP_DATA_ERROR_MAGIC},
      {{'K', 'P', 'h', '9', 0x32}, KP_DATA_ERROR},
      {{'K', 'P', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x58}, KP_DATA_ERROR},
      {{'K', 'P', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x91}, KP_DATA_ERROR},
      {{'K', 'P', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}, KP_STREAM_END},
      {{'K', 'P', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 1}, KP_DATA_ERROR},
      {{'K', 'P', 'h'}, KP_OK},
  };
  for (const auto &c : cases)
    for (int small : {0, 1}) EXPECT_EQ(run(c.stream, small).rc, c.rc);
}

TEST(DecoderChecks, CraftedValidBlocksDecode) {
  for (size_t n : {1, 2, 3, 5, 6, 100, 99998, 100000}) {
    CraftedBlock b = validRun(n);
    for (int small : {0, 1}) {
      Outcome o = run(b.build(), small);
      EXPECT_EQ(o.rc, KP_STREAM_END) << n;
      EXPECT_TRUE(o.out == expandEqualBytes('a', n)) << n;
    }
  }
}

// Four equal block bytes always need a count byte after them.
TEST(DecoderChecks, MissingCountByteIsCorrupt) {
  for (size_t n : {4, 9, 99999}) EXPECT_EQ(run(validRun(n).build()).rc, KP_DATA_ERROR) << n;
}

TEST(DecoderChecks, BlockLongerThanCapacity) {
  Outcome o = run(validRun(100001).build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  CraftedBlock b = validRun(100001);
  b.digit = '2';
  EXPECT_EQ(run(b.build()).rc, KP_STREAM_END);
}

TEST(DecoderChecks, TableSelectorAndLengthLimits) {
  struct Case {
    const char *what;
    void (*change)(CraftedBlock &);
    int rc;
  };
  const Case cases[] = {
      {"one table", [](CraftedBlock &b) { b.nGroups = 1; }, KP_DATA_ERROR},
      {"seven tables", [](CraftedBlock &b) { b.nGroups = 7; }, KP_DATA_ERROR},
      {"six tables", [](CraftedBlock &b) { b.nGroups = 6; }, KP_STREAM_END},
      {"no selectors", [](CraftedBlock &b) { b.nSelectors = 0; }, KP_DATA_ERROR},
      {"18002 selectors", [](CraftedBlock &b) { b.nSelectors = 18002; }, KP_STREAM_END},
      {"18003 selectors", [](CraftedBlock &b) { b.nSelectors = 18003; }, KP_DATA_ERROR},
      {"selector = table count", [](CraftedBlock &b) { b.selectorValue = 2; }, KP_DATA_ERROR},
      {"selector below count", [](CraftedBlock &b) { b.selectorValue = 1; }, KP_STREAM_END},
      {"start length 0", [](CraftedBlock &b) { b.codeLen = 0; }, KP_DATA_ERROR},
      {"start length 21", [](CraftedBlock &b) { b.codeLen = 21; }, KP_DATA_ERROR},
      {"step to 21 and back",
       [](CraftedBlock &b) {
         b.codeLen = 20;
         b.lengthSteps = {1, 0, 1, 1};
       },
       KP_DATA_ERROR},
      {"step down and up",
       [](CraftedBlock &b) {
         b.lengthSteps = {1, 1, 1, 0};
       },
       KP_STREAM_END},
      {"no value in use",
       [](CraftedBlock &b) {
         b.values.clear();
         b.extraCoarse = {3};
       },
       KP_DATA_ERROR},
      {"empty range beside a used one", [](CraftedBlock &b) { b.extraCoarse = {9}; },
       KP_STREAM_END},
      {"first symbol is end of block", [](CraftedBlock &b) { b.symbols = {2}; }, KP_DATA_ERROR},
  };
  for (const auto &c : cases) {
    CraftedBlock b = validRun(1);
    c.change(b);
    for (int small : {0, 1}) EXPECT_EQ(run(b.build(), small).rc, c.rc) << c.what;
  }
}

TEST(DecoderChecks, OriginPointerLimits) {
  CraftedBlock b = validRun(1);
  b.origPtr = 100010;  // passes the header check, fails at the end of the block
  Outcome o = run(b.build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  EXPECT_GE(o.step, ST_SYM_FIRST);
  b.origPtr = 100011;
  o = run(b.build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  EXPECT_EQ(o.step, ST_ORIGIN_3);
}

TEST(DecoderChecks, MoreGroupsThanSelectors) {
  CraftedBlock b = validRun(1);
  b.values = {'a', 'b'};  // alphabet of 4: position 1 is symbol 2, EOB is 3
  b.symbols.assign(50, 2);
  b.symbols.push_back(3);
  b.nSelectors = 1;
  Outcome o = run(b.build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  EXPECT_EQ(o.step, ST_SYM_NEXT);
  b.nSelectors = 2;  // the block now decodes and only its CRC is wrong
  o = run(b.build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  EXPECT_EQ(o.step, ST_EMIT_BLOCK);
}

TEST(DecoderChecks, ZeroRunDigitLimit) {
  CraftedBlock b = validRun(1);
  b.trailer = false;
  b.nSelectors = 1;
  b.symbols.assign(21, 0);  // 21 digits: still waiting for more input
  Bytes z21 = b.build();
  z21.resize(z21.size() - 1);
  EXPECT_EQ(run(z21).rc, KP_OK);
  b.symbols.assign(22, 0);  // the 22nd digit is rejected when decoded
  Bytes z22 = b.build();
  EXPECT_EQ(run(z22).rc, KP_DATA_ERROR);
  b.symbols.assign(20, 0);
  b.symbols.push_back(2);
  EXPECT_EQ(run(b.build()).rc, KP_DATA_ERROR) << "a run of 2^20-1 overflows the block";
}

TEST(DecoderChecks, BadBlockCrcStillDeliversTheBlock) {
  Bytes in = textBytes(20000, 5);
  Bytes z = compress(in, 1);
  z[13] ^= 0x01;  // last byte of the stored block CRC
  for (int small : {0, 1}) {
    Outcome o = run(z, small);
    EXPECT_EQ(o.rc, KP_DATA_ERROR);
    EXPECT_TRUE(o.out == in);
  }
}

// A caller that ignores the error and calls again is told the same again,
// even when the stored value equals the CRC register before its complement.
TEST(DecoderChecks, RepeatedCallAfterBlockCrcErrorKeepsFailing) {
  CraftedBlock b = validRun(3);
  b.crc = ~b.crc;
  b.combinedCrc = b.crc;  // what a wrongly accepted block would combine to
  Bytes z = b.build();
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&s, 0, 0), KP_OK);
  char out[64];
  s.next_in = cp(z);
  s.avail_in = unsigned(z.size());
  s.next_out = out;
  s.avail_out = sizeof out;
  for (int call = 0; call < 3; call++) EXPECT_EQ(KP2_kpDecompress(&s), KP_DATA_ERROR) << call;
  KP2_kpDecompressEnd(&s);
}

TEST(DecoderChecks, BadCombinedCrc) {
  CraftedBlock b = validRun(3);
  b.combinedCrc ^= 0x80000000u;
  Outcome o = run(b.build());
  EXPECT_EQ(o.rc, KP_DATA_ERROR);
  EXPECT_TRUE(o.out == expandEqualBytes('a', 3));
  EXPECT_EQ(o.step, ST_STREAM_ENDED);
}

// Setting the randomised flag of a real block inverts the lowest bit of the
// fetches the table selects; neighbours that differ by at least 2 keep the
// run-length stage out of the way.
TEST(DecoderChecks, RandomisedBlock) {
  Bytes in(5000);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<unsigned char>('A' + 2 * (i % 13));
  Bytes z = compress(in, 1);
  z[14] |= 0x80;  // the randomised bit follows the 32-bit block CRC
  Bytes want = in;
  size_t fetch = 0;
  for (int k = 0; fetch < want.size(); k = (k + 1) % 512) {
    fetch += size_t(KP2_rNums[k]);
    size_t flipped = fetch - 1;  // fetch number, counting the first as 1
    if (flipped >= 1 && flipped <= want.size()) want[flipped - 1] ^= 1;
  }
  for (int small : {0, 1}) {
    Outcome o = run(z, small);
    EXPECT_EQ(o.rc, KP_DATA_ERROR) << "the block CRC no longer matches";
    EXPECT_TRUE(o.out == want) << "small=" << small;
  }
}

TEST(DecoderChecks, SmallModeLinks) {
  kp_stream s = freshStream();
  ASSERT_EQ(KP2_kpDecompressInit(&s, 0, 1), KP_OK);
  DState *d = static_cast<DState *>(s.state);
  UInt16 ll16[4] = {};
  UChar ll4[2] = {0xA5, 0x5A};
  d->ll16 = ll16;
  d->ll4 = ll4;
  setLink(d, 0, 0xF1234);
  EXPECT_EQ(ll4[0], 0xAF);
  setLink(d, 1, 0x3ABCD);
  EXPECT_EQ(ll4[0], 0x3F);
  EXPECT_EQ(getLink(d, 0), 0xF1234u);
  EXPECT_EQ(getLink(d, 1), 0x3ABCDu);
  for (UInt32 v : {0u, 1u, 0xFFFFFu, 0x80000u, 0x12345u}) {
    setLink(d, 3, v);
    EXPECT_EQ(getLink(d, 3), v);
    EXPECT_EQ(ll4[1] & 0x0F, 0x0A) << "the even neighbour's half is kept";
  }
  d->ll16 = nullptr;
  d->ll4 = nullptr;
  KP2_kpDecompressEnd(&s);
}

TEST(DecoderChecks, IndexIntoF) {
  Int32 cftab[257];
  cftab[0] = 0;
  for (int b = 0; b < 256; b++) cftab[b + 1] = cftab[b] + (b == 'a' ? 3 : b == 'z' ? 2 : 0);
  EXPECT_EQ(KP2_indexIntoF(0, cftab), 'a');
  EXPECT_EQ(KP2_indexIntoF(2, cftab), 'a');
  EXPECT_EQ(KP2_indexIntoF(3, cftab), 'z');
  EXPECT_EQ(KP2_indexIntoF(4, cftab), 'z');
}

// Damaged streams give the same result, the same bytes and the same input
// consumption whether the input
// comes whole or one byte per call (the decoder then often lacks the bits for
// its table shortcut and decodes bit by bit).
TEST(DecoderChecks, DamagedStreamsDecodeAlikeWhateverTheInputPieces) {
  Bytes z = compress(textBytes(40000, 21), 1);
  std::mt19937 g(5);
  for (int trial = 0; trial < 60; trial++) {
    Bytes bad = z;
    size_t at = 20 + g() % (bad.size() - 30);
    bad[at] ^= static_cast<unsigned char>(1u << (g() % 8));
    for (int small : {0, 1}) {
      DecodeResult whole = decompress(bad, small);
      DecodeResult bytewise = decompress(bad, small, 1, 0);
      EXPECT_EQ(whole.rc, bytewise.rc) << "flip at " << at;
      EXPECT_TRUE(whole.out == bytewise.out) << "flip at " << at;
      EXPECT_EQ(whole.consumed, bytewise.consumed) << "flip at " << at;
    }
  }
}

namespace {

// The decoder's result when the input comes in pieces of `inStep` bytes: the
// code, the step it stopped at, the input consumed and the output.
struct PiecewiseOutcome {
  int rc;
  Int32 step;
  unsigned consumed;
  Bytes out;
};

PiecewiseOutcome runInPieces(const Bytes &z, int small, size_t inStep) {
  kp_stream s = freshStream();
  EXPECT_EQ(KP2_kpDecompressInit(&s, 0, small), KP_OK);
  std::vector<char> buf(4 << 20);
  s.next_out = buf.data();
  s.avail_out = unsigned(buf.size());
  PiecewiseOutcome o{KP_OK, 0, 0, {}};
  size_t pos = 0;
  while (o.rc == KP_OK && pos < z.size()) {
    size_t give = std::min(inStep, z.size() - pos);
    s.next_in = cp(z) + pos;
    s.avail_in = unsigned(give);
    o.rc = KP2_kpDecompress(&s);
    pos += give - s.avail_in;
    if (o.rc == KP_OK && s.avail_in > 0) break;  // output full: not expected here
  }
  o.step = static_cast<DState *>(s.state)->state;
  o.consumed = s.total_in_lo32;
  o.out.assign(buf.data(), buf.data() + (buf.size() - s.avail_out));
  KP2_kpDecompressEnd(&s);
  return o;
}

// Byte by byte, the decoder has never the bits for its wide reader and
// decodes bit by bit; every other piece size must end exactly alike. The step
// it stops at is compared too when every code has one length: with codes of
// several lengths, the label left after a code read bit by bit differs from
// the one left by the table shortcut, so there it depends on the pieces.
void expectAlikeWhateverPieces(const Bytes &z, const std::string &what, bool sameStep) {
  for (int small : {0, 1}) {
    PiecewiseOutcome ref = runInPieces(z, small, 1);
    for (size_t step : {size_t(7), size_t(8), size_t(9), size_t(16), size_t(61), z.size()}) {
      PiecewiseOutcome o = runInPieces(z, small, step);
      std::string at = what + " small=" + std::to_string(small) + " pieces=" + std::to_string(step);
      EXPECT_EQ(o.rc, ref.rc) << at;
      if (sameStep) {
        EXPECT_EQ(o.step, ref.step) << at;
      }
      EXPECT_EQ(o.consumed, ref.consumed) << at;
      EXPECT_TRUE(o.out == ref.out) << at;
    }
  }
}

// A block of `count` move-to-front symbols at position 1 with codes of
// `codeLen` bits, then `tail` (for instance a bad code) and the end of block.
CraftedBlock manySymbols(int count, int codeLen, std::vector<int> tail = {}) {
  CraftedBlock b;
  b.values = {'a', 'b'};  // alphabet of 4: ZRUN1 ZRUN2, position 1 = 2, EOB = 3
  b.codeLen = codeLen;
  b.symbols.assign(size_t(count), 2);
  b.symbols.insert(b.symbols.end(), tail.begin(), tail.end());
  b.symbols.push_back(3);
  b.nSelectors = int((b.symbols.size() + 49) / 50);
  return b;
}

}  // namespace

// Crafted blocks that stop the decoder in the middle of its symbols, at every
// kind of check the symbol loop makes, with short and long codes.
TEST(DecoderChecks, CraftedSymbolChecksAlikeWhateverPieces) {
  struct Case {
    const char *what;
    CraftedBlock block;
  };
  auto tooFewSelectors = [] {
    CraftedBlock b = manySymbols(120, 2);
    b.nSelectors = 2;
    return b;
  };
  auto zeroDigits = [](int digits, bool end) {
    CraftedBlock b = validRun(1);
    b.symbols.assign(size_t(digits), 0);
    b.symbols.insert(b.symbols.begin(), {2, 2, 2});
    b.values = {'a', 'b'};
    if (end) b.symbols.push_back(3);
    b.nSelectors = 1;
    return b;
  };
  const Case cases[] = {
      {"500 symbols of 2-bit codes", manySymbols(500, 2)},
      {"500 symbols of 11-bit codes", manySymbols(500, 11)},
      {"300 symbols of 20-bit codes", manySymbols(300, 20)},
      {"bad code among 3-bit codes", manySymbols(200, 3, {6})},
      {"bad code among 15-bit codes", manySymbols(200, 15, {9})},
      {"bad code among 20-bit codes", manySymbols(200, 20, {7})},
      {"selectors run out", tooFewSelectors()},
      {"22 zero-run digits", zeroDigits(22, true)},
      {"zero run overflows the block", zeroDigits(20, true)},
      {"zero run without its end", zeroDigits(12, false)},
      {"run longer than the block", validRun(100001)},
      {"a symbol after a run that fills the block",
       [] {
         CraftedBlock b = validRun(100000);
         b.values = {'a', 'b'};
         b.symbols.back() = 2;
         b.symbols.push_back(3);
         return b;
       }()},
      {"symbols beyond the block", manySymbols(100001, 2)},
  };
  for (const Case &c : cases) {
    Bytes z = c.block.build();
    expectAlikeWhateverPieces(z, c.what, true);
  }
}

// Runs of one to twenty equal bytes: many block positions share a symbol.
Bytes runHeavy(size_t n) {
  std::mt19937 g(29);
  Bytes b;
  while (b.size() < n) {
    size_t len = 1 + g() % 20;
    b.insert(b.end(), len, static_cast<unsigned char>('a' + g() % 3));
  }
  b.resize(n);
  return b;
}

// Real streams with short and long codes, damaged at random places.
TEST(DecoderChecks, DamagedStreamsStopAlikeWhateverPieces) {
  // Skewed bytes give long codes as well as short ones.
  Bytes skewed(30000);
  std::mt19937 g(17);
  std::geometric_distribution<int> geo(0.08);
  for (auto &c : skewed) c = static_cast<unsigned char>(std::min(geo(g), 255));
  const Bytes inputs[] = {textBytes(30000, 23), skewed, runHeavy(60000)};
  for (const Bytes &in : inputs) {
    Bytes z = compress(in, 1);
    for (int trial = 0; trial < 25; trial++) {
      Bytes bad = z;
      size_t at = 20 + g() % (bad.size() - 30);
      bad[at] ^= static_cast<unsigned char>(1u << (g() % 8));
      expectAlikeWhateverPieces(bad, "flip at " + std::to_string(at), false);
      // Small mode reverses its links in stretches; on the walk from the
      // origin it must give what fast mode gives, however the links cycle.
      PiecewiseOutcome fast = runInPieces(bad, 0, bad.size());
      PiecewiseOutcome small = runInPieces(bad, 1, bad.size());
      EXPECT_EQ(fast.rc, small.rc) << at;
      EXPECT_EQ(fast.step, small.step) << at;
      EXPECT_EQ(fast.consumed, small.consumed) << at;
      EXPECT_TRUE(fast.out == small.out) << at;
    }
    expectAlikeWhateverPieces(z, "undamaged", false);
  }
}

namespace {

// The states at which a decoder fed one byte per call stops for more input:
// each is the resume point the next call starts from.
std::set<Int32> byteAtATimeStops(const Bytes &z, int small, Bytes *out) {
  kp_stream s = freshStream();
  EXPECT_EQ(KP2_kpDecompressInit(&s, 0, small), KP_OK);
  std::vector<char> buf(1 << 16);
  std::set<Int32> stops;
  int rc = KP_OK;
  // The first call has no input at all.
  for (size_t pos = 0, give = 0; rc == KP_OK && pos < z.size(); pos += give, give = 1) {
    s.next_in = cp(z) + pos;
    s.avail_in = unsigned(give);
    do {
      s.next_out = buf.data();
      s.avail_out = unsigned(buf.size());
      rc = KP2_kpDecompress(&s);
      out->insert(out->end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
    } while (rc == KP_OK && s.avail_out == 0);
    if (rc == KP_OK) stops.insert(static_cast<DState *>(s.state)->state);
  }
  EXPECT_EQ(rc, KP_STREAM_END);
  KP2_kpDecompressEnd(&s);
  return stops;
}

}  // namespace

// Fed one byte per call, the decoder stops at every one of its resume points
// somewhere in these streams (a block's fields fall at every bit offset over
// several blocks), and every stream still decodes whole.
TEST(DecoderChecks, ByteAtATimeStopsAtEveryResumePoint) {
  Bytes skewed(250000);
  std::mt19937 g(41);
  std::geometric_distribution<int> geo(0.05);
  for (auto &c : skewed) c = static_cast<unsigned char>(std::min(geo(g), 255));
  const Bytes inputs[] = {textBytes(450000, 3), skewed, runHeavy(350000)};
  for (int small : {0, 1}) {
    std::set<Int32> stops;
    for (const Bytes &in : inputs) {
      Bytes out;
      stops.merge(byteAtATimeStops(compress(in, 1), small, &out));
      EXPECT_TRUE(out == in) << "small=" << small;
    }
    for (Int32 st = ST_SIG_1; st <= ST_STREAM_CRC_4; st++)
      EXPECT_EQ(stops.count(st), 1u) << "never stopped at state " << st << " small=" << small;
  }
}
