// The construction. A block whose alphabet has 254 byte values has 256
// symbols (two run symbols, 253 move-to-front positions, the end of block);
// with both coding tables giving every symbol 8 bits, the code of symbol v is
// simply the byte v. The symbol data of such a block can therefore carry any
// byte string free of 0xFF (the end-of-block symbol), as long as its runs of
// symbols 0 and 1 stay short enough to fit the block. Each crafted block
// carries, between random filler symbols, the body of a small real stream
// (its blocks, its end-of-stream marker and combined CRC), so both markers
// occur in coded data, each followed by bits that decode as a complete block
// with a correct CRC and as a complete end of stream. The first `shift`
// selectors name table 1 (two bits instead of one), which moves the carried
// bytes against the byte grid. The crafted block's own CRC is taken from what
// the serial decoder outputs for it, and the combined CRC from those.
#include "crafted_stream.h"

#include <cstring>
#include <random>

#include "decode_runner.h"
#include "kplib.h"

namespace ptest {
namespace {

class BitWriter {
 public:
  void put(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits_ % 8 == 0) out_.push_back(0);
      if ((v >> i) & 1) out_.back() |= static_cast<unsigned char>(0x80 >> (bits_ % 8));
      bits_++;
    }
  }
  std::uint64_t bits() const { return bits_; }
  std::vector<unsigned char> &bytes() { return out_; }

 private:
  std::vector<unsigned char> out_;
  std::uint64_t bits_ = 0;
};

// Whether the body can ride in symbol data: no end-of-block byte, and runs of
// the run symbols short enough for any block.
bool carriable(const unsigned char *body, std::size_t n) {
  int runLen = 0;
  for (std::size_t i = 0; i < n; i++) {
    unsigned char c = body[i];
    if (c == 0xFF) return false;
    runLen = c <= 1 ? runLen + 1 : 0;
    if (runLen > 12) return false;
  }
  return true;
}

// The text of the carried stream. Where the carried markers fall against the
// byte grid follows from these exact bytes (through the block's length), and
// the tests pick their seeds for markers at different alignments: so this
// fixture keeps its own word list instead of the shared text generator.
Bytes carriedText(std::size_t n, std::uint32_t seed) {
  static const char *words[] = {"the",  "quick", "brown", "fox",  "jumps",  "over",
                                "lazy", "dog",   "and",   "kept", "sorted", "blocks"};
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) {
    const char *w = words[g() % (sizeof words / sizeof *words)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(g() % 11 == 0 ? '\n' : ' ');
  }
  b.resize(n);
  return b;
}

// A small real stream whose body (everything after the header) is carriable.
std::vector<unsigned char> smallStream(std::mt19937 &rng) {
  while (true) {
    Bytes text = carriedText(40 + rng() % 200, rng());
    Bytes s = compressSerial(text, 1);
    if (s.size() > 4 && carriable(s.data() + 4, s.size() - 4)) return s;
  }
}

struct BlockPlan {
  std::vector<unsigned char> symbols;  // without the end-of-block symbol
  std::uint32_t crc = 0;
};

// Writes one crafted block; *dataBit gets the bit offset of the symbol data.
void writeBlock(BitWriter &w, const BlockPlan &plan, int shift, std::uint64_t *dataBit) {
  w.put(0x314159265359ull, 48);
  w.put(plan.crc, 32);
  w.put(0, 1);   // not randomised
  w.put(0, 24);  // origin
  w.put(0xFFFF, 16);
  for (int range = 0; range < 16; range++) w.put(range == 15 ? 0xFFFC : 0xFFFF, 16);
  std::size_t nSym = plan.symbols.size() + 1;
  std::size_t nSel = (nSym + 49) / 50;
  w.put(2, 3);
  w.put(nSel, 15);
  for (std::size_t i = 0; i < nSel; i++) {
    if (int(i) < shift)
      w.put(2, 2);  // table 1; the move-to-front then alternates
    else
      w.put(0, 1);
  }
  for (int t = 0; t < 2; t++) {
    w.put(8, 5);
    for (int sym = 0; sym < 256; sym++) w.put(0, 1);
  }
  *dataBit = w.bits();
  for (unsigned char c : plan.symbols) w.put(c, 8);
  w.put(0xFF, 8);
}

std::uint32_t crcOf(const Bytes &data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) crc = (crc << 8) ^ KP2_crc32Table[(crc >> 24) ^ c];
  return ~crc;
}

// Builds the stream from the plans: header, blocks, trailer.
CraftedStream build(const std::vector<BlockPlan> &plans, int shift, std::uint32_t combined) {
  BitWriter w;
  w.put(0x4B5068, 24);
  w.put('9', 8);
  CraftedStream cs;
  for (const BlockPlan &plan : plans) {
    std::uint64_t dataBit;
    writeBlock(w, plan, shift, &dataBit);
    cs.fakeMarkers.push_back(dataBit);
  }
  w.put(0x177245385090ull, 48);
  w.put(combined, 32);
  cs.bytes = w.bytes();
  return cs;
}

}  // namespace

CraftedStream craftStream(int shift, int blocks, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes small = smallStream(rng);
  Bytes body(small.begin() + 4, small.end());
  std::vector<BlockPlan> plans(static_cast<std::size_t>(blocks));
  std::vector<std::size_t> bodyAt;
  for (BlockPlan &plan : plans) {
    std::size_t before = 300 + rng() % 500;
    for (std::size_t i = 0; i < before; i++) plan.symbols.push_back(2 + rng() % 253);
    bodyAt.push_back(before);
    plan.symbols.insert(plan.symbols.end(), body.begin(), body.end());
    for (std::size_t i = 0, n = 200 + rng() % 400; i < n; i++)
      plan.symbols.push_back(2 + rng() % 253);
  }
  // First pass with zero CRCs: the serial decoder still delivers each block's
  // bytes before it reports the mismatch, which gives the real CRCs.
  std::uint32_t combined = 0;
  for (std::size_t b = 0; b < plans.size(); b++) {
    CraftedStream probe = build({plans[b]}, 0, 0);
    Options opt;
    Outcome o = decode(probe.bytes, opt);
    plans[b].crc = crcOf(o.out);
    combined = ((combined << 1) | (combined >> 31)) ^ plans[b].crc;
  }
  CraftedStream cs = build(plans, shift, combined);
  // The recorded offsets become those of the carried markers themselves.
  for (std::size_t b = 0; b < plans.size(); b++) cs.fakeMarkers[b] += 8 * bodyAt[b];
  cs.embedded = small;
  return cs;
}

}  // namespace ptest
