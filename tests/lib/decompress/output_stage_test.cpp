// The block output stage against a byte-at-a-time reference kept here: on
// run-heavy, text and randomised blocks, and on blocks whose links were
// damaged after decoding, in both modes and through output windows of every
// size, it must write the same bytes and leave the same resumable state.
#include "decompress/output_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "common/byte_totals.h"
#include "common/types.h"
#include "decompress/block_decoder.h"
#include "decompress/decode_state.h"
#include "decompress/output_lanes.h"
#include "format/constants.h"
#include "format/crc.h"
#include "kplib.h"
#include "lib/test_util.h"

using namespace kptest;

namespace {

// The output stage as it was first written: one byte, one CRC step and one
// test of the end at a time.
template <bool Small, bool Randomised>
bool referenceOutput(DState *s) {
  kp_stream *strm = s->strm;
  UInt32 crc = s->calculatedBlockCRC;
  UChar outCh = s->state_out_ch;
  Int32 outLen = s->state_out_len;
  Int32 used = s->nblock_used;
  Int32 k0 = s->k0;
  char *nextOut = strm->next_out;
  unsigned int availOut = strm->avail_out;
  const unsigned int availOutStart = availOut;
  const Int32 endUsed = s->save_nblock + 1;
  const UInt32 capacity = UInt32(blockCapacity(s->blockSize100k));
  UInt32 tPos = s->tPos;
  bool corrupt = false;
  auto fetch = [&](Int32 &k) -> bool {
    if (tPos >= capacity) return false;
    if constexpr (Small) {
      k = KP2_indexIntoF(Int32(tPos), s->cftab);
      tPos = getLink(s, tPos);
    } else {
      UInt32 e = s->tt[tPos];
      k = Int32(e & 0xff);
      tPos = e >> 8;
    }
    if constexpr (Randomised) k ^= randomiseStep(s);
    used++;
    return true;
  };
  while (true) {
    while (outLen > 0) {
      if (availOut == 0) goto done;
      *nextOut++ = static_cast<char>(outCh);
      crc = crcUpdate(crc, outCh);
      availOut--;
      outLen--;
    }
    if (used == endUsed) goto done;
    if (used > endUsed) {
      corrupt = true;
      goto done;
    }
    {
      outLen = 1;
      outCh = UChar(k0);
      Int32 k1;
      bool runOn = true;
      for (int n = 2; n <= 4 && runOn; n++) {
        if (!fetch(k1)) {
          corrupt = true;
          goto done;
        }
        if (used == endUsed) {
          runOn = false;
          break;
        }
        if (k1 != k0) {
          k0 = k1;
          runOn = false;
          break;
        }
        if (n < 4) outLen = n;
      }
      if (runOn) {
        if (!fetch(k1)) {
          corrupt = true;
          goto done;
        }
        outLen = k1 + 4;
        if (!fetch(k0)) {
          corrupt = true;
          goto done;
        }
      }
    }
  }
done:
  s->calculatedBlockCRC = crc;
  s->state_out_ch = outCh;
  s->state_out_len = outLen;
  s->nblock_used = used;
  s->k0 = k0;
  s->tPos = tPos;
  strm->next_out = nextOut;
  strm->avail_out = availOut;
  addTotal(strm->total_out_lo32, strm->total_out_hi32, availOutStart - availOut);
  return corrupt;
}

bool referenceStage(DState *s) {
  if (s->smallDecompress)
    return s->blockRandomised ? referenceOutput<true, true>(s) : referenceOutput<true, false>(s);
  return s->blockRandomised ? referenceOutput<false, true>(s) : referenceOutput<false, false>(s);
}

bool libraryStage(DState *s) {
  return !(s->smallDecompress ? outputStageSmall(s) : outputStageFast(s));
}

// The fast stage with the interleaved walk asked for whatever the block's
// size, as blocks of every larger size get it.
bool interleavedStage(DState *s) {
  if (lanesTakePending(s)) lanesBegin(s);
  return !outputStageFast(s);
}

// What one run of a stage over a whole block gives, window by window.
struct StageRun {
  Bytes out;
  std::vector<unsigned> windowsLeft;  // avail_out after every call
  bool corrupt = false;
  DState end{};
};

// Runs a stage on a copy of the decoded state, offering `window` bytes per
// call until the block is written or found corrupt. The fast stage may keep
// bytes in the links as it walks them, so each run has links of its own.
StageRun runStage(const DState &decoded, bool (*stage)(DState *), unsigned window) {
  StageRun r;
  auto s = std::make_unique<DState>(decoded);
  kp_stream strm = *decoded.strm;
  s->strm = &strm;
  std::vector<UInt32> links;
  if (!s->smallDecompress) {
    links.assign(decoded.tt, decoded.tt + blockCapacity(decoded.blockSize100k));
    s->tt = links.data();
  }
  std::vector<char> buf(window);
  for (int calls = 0; calls < 4000000; calls++) {
    strm.next_out = buf.data();
    strm.avail_out = window;
    r.corrupt = stage(s.get());
    r.windowsLeft.push_back(strm.avail_out);
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + (window - strm.avail_out));
    if (r.corrupt) break;
    if (s->nblock_used == s->save_nblock + 1 && s->state_out_len == 0) break;
    if (strm.avail_out == window) break;  // no progress: the walk has stopped
  }
  r.end = *s;
  return r;
}

// The interleaved walk leaves tPos where it began, so walkPosition is off
// when it ran.
void expectSameRuns(const StageRun &a, const StageRun &b, const std::string &what,
                    bool walkPosition = true) {
  EXPECT_EQ(a.corrupt, b.corrupt) << what;
  EXPECT_TRUE(a.out == b.out) << what;
  EXPECT_TRUE(a.windowsLeft == b.windowsLeft) << what;
  EXPECT_EQ(a.end.calculatedBlockCRC, b.end.calculatedBlockCRC) << what;
  EXPECT_EQ(a.end.state_out_len, b.end.state_out_len) << what;
  if (a.end.state_out_len > 0) {
    EXPECT_EQ(a.end.state_out_ch, b.end.state_out_ch) << what;
  }
  EXPECT_EQ(a.end.nblock_used, b.end.nblock_used) << what;
  EXPECT_EQ(a.end.k0, b.end.k0) << what;
  if (walkPosition) {
    EXPECT_EQ(a.end.tPos, b.end.tPos) << what;
  }
  EXPECT_EQ(a.end.rNToGo, b.end.rNToGo) << what;
  EXPECT_EQ(a.end.rTPos, b.end.rTPos) << what;
}

// A stream decoded up to its first block's output stage.
class DecodedBlock {
 public:
  DecodedBlock(const Bytes &z, int small) : z_(z) {
    strm_ = freshStream();
    EXPECT_EQ(KP2_kpDecompressInit(&strm_, 0, small), KP_OK);
    d_ = static_cast<DState *>(strm_.state);
    strm_.next_in = cp(z_);
    strm_.avail_in = unsigned(z_.size());
    while (d_->state != ST_EMIT_BLOCK && strm_.avail_in > 0)
      if (KP2_decompress(d_) != KP_OK) break;
    EXPECT_EQ(d_->state, ST_EMIT_BLOCK);
  }
  ~DecodedBlock() { KP2_kpDecompressEnd(&strm_); }
  DState *state() { return d_; }

 private:
  Bytes z_;
  kp_stream strm_;
  DState *d_;
};

// Blocks made mostly of runs of 4 to 259 equal bytes, between single bytes
// and short runs that the first run-length stage leaves alone.
Bytes runHeavyBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) {
    unsigned char c = static_cast<unsigned char>('a' + g() % 4);
    size_t len = g() % 3 == 0 ? 1 + g() % 3 : 4 + g() % 256;
    b.insert(b.end(), std::min(len, n - b.size()), c);
  }
  return b;
}

struct Block {
  const char *what;
  Bytes input;
  bool randomise;
};

std::vector<Block> blocks() {
  Bytes alternating(3000);
  for (size_t i = 0; i < alternating.size(); i++) alternating[i] = (i / 7) % 2 ? 'x' : 'y';
  return {
      {"runs", runHeavyBytes(60000, 1), false},
      {"long runs", Bytes(20000, 'q'), false},
      {"text", textBytes(30000, 2), false},
      {"random", randomBytes(20000, 3), false},
      {"alternating", alternating, false},
      {"runs randomised", runHeavyBytes(30000, 4), true},
      {"text randomised", textBytes(20000, 5), true},
  };
}

// Every window size up to 300 (past the longest group), then a few larger.
std::vector<unsigned> windowSizes() {
  std::vector<unsigned> w;
  for (unsigned n = 1; n <= 300; n++) w.push_back(n);
  for (unsigned n : {511u, 4096u, 65536u, 1u << 20}) w.push_back(n);
  return w;
}

}  // namespace

TEST(OutputStage, SameBytesAndStateAsReferenceForEveryWindow) {
  for (const Block &b : blocks()) {
    Bytes z = compress(b.input, 1);
    ASSERT_FALSE(z.empty());
    if (b.randomise) z[14] |= 0x80;
    for (int small : {0, 1}) {
      DecodedBlock d(z, small);
      for (unsigned w : windowSizes()) {
        if (w > 40 && w < 300 && w % 17 != 0 && b.input.size() > 30000) continue;
        std::string what = std::string(b.what) + " small=" + std::to_string(small) +
                           " window=" + std::to_string(w);
        StageRun ref = runStage(*d.state(), referenceStage, w);
        StageRun lib = runStage(*d.state(), libraryStage, w);
        expectSameRuns(ref, lib, what);
        if (!b.randomise) {
          EXPECT_TRUE(lib.out == b.input) << what;
        }
      }
    }
  }
}

// Links damaged after decoding: a position out of range, or a short cycle
// that makes the walk overrun the block; the stage must stop where the
// reference stops, with the same pending bytes.
TEST(OutputStage, DamagedLinksStopWhereReferenceStops) {
  const Bytes inputs[] = {runHeavyBytes(20000, 7), textBytes(20000, 8)};
  std::mt19937 g(9);
  for (const Bytes &in : inputs) {
    Bytes z = compress(in, 1);
    for (int small : {0, 1}) {
      for (int trial = 0; trial < 40; trial++) {
        DecodedBlock d(z, small);
        DState *s = d.state();
        const UInt32 n = UInt32(s->save_nblock);
        const UInt32 capacity = UInt32(blockCapacity(s->blockSize100k));
        // Follow the walk a random distance, then break the link there.
        UInt32 pos = s->tPos;
        for (UInt32 steps = g() % n; steps > 0; steps--)
          pos = small ? getLink(s, pos) : s->tt[pos] >> 8;
        UInt32 target = trial % 2 ? capacity + g() % 1000 : g() % n;
        std::vector<UInt32> savedTt;
        UInt32 savedLink = 0;
        if (small) {
          savedLink = getLink(s, pos);
          setLink(s, pos, target);
        } else {
          savedLink = s->tt[pos];
          s->tt[pos] = (s->tt[pos] & 0xff) | (target << 8);
          // Links changed by hand are no longer as the decoder made them.
          lanesReset(s);
        }
        for (unsigned w : {1u, 3u, 259u, 260u, 1u << 20}) {
          std::string what = "small=" + std::to_string(small) + " trial=" + std::to_string(trial) +
                             " window=" + std::to_string(w);
          StageRun ref = runStage(*s, referenceStage, w);
          StageRun lib = runStage(*s, libraryStage, w);
          expectSameRuns(ref, lib, what);
          if (!small) {
            // Links that are no longer one cycle keep the serial walk.
            StageRun lanes = runStage(*s, interleavedStage, w);
            expectSameRuns(ref, lanes, what + " interleaved", !lanesOn(&lanes.end));
          }
        }
        if (small)
          setLink(s, pos, savedLink);
        else
          s->tt[pos] = savedLink;
      }
    }
  }
}

// A stream decoded up to its first block's output stage, if it gets there.
bool decodeToOutput(kp_stream &strm, const Bytes &z) {
  strm.next_in = const_cast<char *>(reinterpret_cast<const char *>(z.data()));
  strm.avail_in = unsigned(z.size());
  DState *d = static_cast<DState *>(strm.state);
  while (d->state != ST_EMIT_BLOCK && strm.avail_in > 0)
    if (KP2_decompress(d) != KP_OK) return false;
  return d->state == ST_EMIT_BLOCK;
}

// A flipped bit in a block's codes that still decodes gives links of several
// cycles, or one cycle through other bytes. The interleaved walk must give
// the serial walk's bytes and state, and where it cannot walk once it must
// leave the links exactly as the decoder made them.
TEST(OutputStage, DamagedStreamsKeepTheirLinksAndSerialBytes) {
  const Bytes inputs[] = {textBytes(60000, 31), runHeavyBytes(60000, 32)};
  std::mt19937 g(33);
  int fellBack = 0;
  for (const Bytes &in : inputs) {
    const Bytes z = compress(in, 1);
    for (int trial = 0; trial < 60; trial++) {
      Bytes bad = z;
      const size_t bit = 8 * 40 + g() % (8 * (z.size() - 50));
      bad[bit / 8] ^= UChar(1u << (bit % 8));
      kp_stream strm = freshStream();
      ASSERT_EQ(KP2_kpDecompressInit(&strm, 0, 0), KP_OK);
      DState *s = static_cast<DState *>(strm.state);
      if (decodeToOutput(strm, bad)) {
        const UInt32 n = UInt32(s->save_nblock);
        const std::string what = "trial=" + std::to_string(trial) + " bit=" + std::to_string(bit);
        for (unsigned w : {1u, 260u, 1u << 20}) {
          StageRun ref = runStage(*s, referenceStage, w);
          StageRun lanes = runStage(*s, interleavedStage, w);
          expectSameRuns(ref, lanes, what + " window=" + std::to_string(w), !lanesOn(&lanes.end));
        }
        DState copy = *s;
        std::vector<UInt32> links(s->tt, s->tt + blockCapacity(s->blockSize100k));
        copy.tt = links.data();
        lanesTakePending(&copy);
        lanesBegin(&copy);
        if (!lanesState(&copy).kept) {
          fellBack++;
          EXPECT_TRUE(std::equal(links.begin(), links.begin() + n, s->tt)) << what;
        }
      }
      KP2_kpDecompressEnd(&strm);
    }
  }
  EXPECT_GT(fellBack, 5);
}

TEST(OutputStage, InterleavedWalkMatchesReferenceForEveryWindow) {
  for (const Block &b : blocks()) {
    if (b.randomise) continue;
    Bytes z = compress(b.input, 1);
    DecodedBlock d(z, 0);
    for (unsigned w : {1u, 2u, 3u, 7u, 258u, 259u, 260u, 4095u, 12288u, 12289u, 65536u, 1u << 20}) {
      std::string what = std::string(b.what) + " window=" + std::to_string(w);
      StageRun ref = runStage(*d.state(), referenceStage, w);
      StageRun lanes = runStage(*d.state(), interleavedStage, w);
      EXPECT_TRUE(lanesOn(&lanes.end)) << what;
      expectSameRuns(ref, lanes, what, false);
      EXPECT_TRUE(lanes.out == b.input) << what;
    }
  }
}

// Blocks long enough for the interleaved walks, as the library's fast stage
// takes them, with the decoder's links and with links of unknown making:
// periodic blocks, whose links form many cycles or chains too long for the
// one walk, so that the stage falls back, and blocks it walks interleaved.
// Whichever walk the stage takes, the bytes and state are the reference's.
TEST(OutputStage, FastStageGivesTheSerialBytesWhicheverWalkItTakes) {
  Bytes alphabet;
  while (alphabet.size() < 300000)
    for (char c = 'a'; c <= 'z'; c++) alphabet.push_back(static_cast<unsigned char>(c));
  Bytes pairs(400000);
  for (size_t i = 0; i < pairs.size(); i++) pairs[i] = i % 2 ? 'b' : 'a';
  Bytes tile = randomBytes(1024, 7), tiled;
  while (tiled.size() < 300000) tiled.insert(tiled.end(), tile.begin(), tile.end());
  std::mt19937 g(8);
  Bytes nearly = tiled;  // one byte of each tile changed
  for (size_t i = 0; i < nearly.size(); i += 1024) nearly[i + g() % 1024] = UChar(g());
  Bytes sparse(400000, 0);
  for (size_t i = 0; i < sparse.size(); i += 3) sparse[i] = UChar(g());
  const struct {
    const char *what;
    Bytes input;
    bool interleaved;  // the stage must take an interleaved walk
  } cases[] = {
      {"alphabet", alphabet, false}, {"two bytes", pairs, false},
      {"tiled", tiled, false},       {"nearly tiled", nearly, true},
      {"sparse", sparse, true},      {"text", textBytes(400000, 9), true},
  };
  for (const auto &c : cases) {
    Bytes z = compress(c.input, 9);
    DecodedBlock d(z, 0);
    ASSERT_GE(UInt32(d.state()->save_nblock), kLanesMinBlock) << c.what;
    for (bool decoderLinks : {true, false}) {
      DState start = *d.state();
      if (!decoderLinks) lanesReset(&start);  // the mark taken away
      for (unsigned w : {1u, 259u, 12289u, 1u << 20}) {
        std::string what = std::string(c.what) + (decoderLinks ? " decoder's" : " unmarked") +
                           " window=" + std::to_string(w);
        StageRun ref = runStage(start, referenceStage, w);
        StageRun lib = runStage(start, libraryStage, w);
        if (c.interleaved) {
          EXPECT_TRUE(lanesOn(&lib.end)) << what;
        }
        expectSameRuns(ref, lib, what, !lanesOn(&lib.end));
        EXPECT_TRUE(lib.out == c.input) << what;
      }
    }
  }
}

// Replaces a decoded block's links by a walk of our own: the positions in
// `order` are visited in turn, the byte at order[t] being bytes[t]. The state
// is left as the stage finds it after the first fetch.
void installWalk(DState *s, const std::vector<UInt32> &order, const Bytes &bytes) {
  const size_t n = order.size();
  for (size_t t = 0; t < n; t++) s->tt[order[t]] = bytes[t] | (order[(t + 1) % n] << 8);
  s->k0 = bytes[0];
  s->tPos = order[1 % n];
  s->nblock_used = 1;
  s->state_out_len = 0;
  lanesReset(s);
}

// Walks whose chains are far longer than the buffer, walks that begin on a
// chain start or between two, and a shuffled one; every window size class;
// a block whose last run has no count.
TEST(OutputStage, InterleavedWalkOfHandMadeCycles) {
  Bytes z = compress(textBytes(60000, 17), 1);
  DecodedBlock d(z, 0);
  DState *s = d.state();
  const UInt32 n = UInt32(s->save_nblock);
  ASSERT_EQ(n, 60000u);
  std::mt19937 g(21);
  Bytes bytes = runHeavyBytes(n, 22);
  // Four equal bytes end the walk, their count missing: the stage reads past
  // the block and reports it corrupt.
  bytes[n - 5] = 'y';
  std::fill(bytes.end() - 4, bytes.end(), 'z');

  std::vector<UInt32> longChains;  // every non-multiple of 32 first
  for (UInt32 p = 0; p < n; p++)
    if (p % 32 != 0) longChains.push_back(p);
  for (UInt32 p = 0; p < n; p += 32) longChains.push_back(p);
  std::rotate(longChains.begin(), longChains.end() - 1, longChains.end());

  std::vector<UInt32> ascending(n);
  for (UInt32 p = 0; p < n; p++) ascending[p] = p;
  std::vector<UInt32> fromMultiple = ascending;  // the walk goes on at 32
  std::rotate(fromMultiple.begin(), fromMultiple.begin() + 31, fromMultiple.end());

  std::vector<UInt32> shuffled = ascending;
  for (UInt32 i = n - 1; i > 0; i--) std::swap(shuffled[i], shuffled[g() % i]);

  const struct {
    const char *what;
    const std::vector<UInt32> &order;
  } walks[] = {{"long chains", longChains},
               {"ascending", ascending},
               {"from a multiple", fromMultiple},
               {"shuffled", shuffled}};
  for (const auto &walk : walks) {
    installWalk(s, walk.order, bytes);
    for (unsigned w : {1u, 5u, 260u, 12289u, 1u << 20}) {
      std::string what = std::string(walk.what) + " window=" + std::to_string(w);
      StageRun ref = runStage(*s, referenceStage, w);
      StageRun lanes = runStage(*s, interleavedStage, w);
      EXPECT_TRUE(lanesOn(&lanes.end)) << what;
      expectSameRuns(ref, lanes, what, false);
    }
  }
}

TEST(OutputStage, SymbolLookupMatchesIndexIntoF) {
  std::mt19937 g(13);
  for (int trial = 0; trial < 200; trial++) {
    Int32 cftab[257];
    cftab[0] = 0;
    int density = 1 + int(g() % 8);
    for (int c = 0; c < 256; c++)
      cftab[c + 1] = cftab[c] + (int(g() % 8) < density ? Int32(g() % 50) : 0);
    for (Int32 i = 0; i < cftab[256]; i++)
      ASSERT_EQ(symbolAt(cftab, UInt32(i)), KP2_indexIntoF(i, cftab)) << trial << " " << i;
  }
}

// The coarse table must give the symbolAt answer at every position the walk
// can reach, up to the block's capacity, whatever the ranges' shapes; and
// every entry is written (whatever the table held before) with the symbol at
// its own position, so that the lookup's fallback hides no wrong entry.
TEST(OutputStage, SymbolStepsMatchIndexIntoF) {
  struct Shape {
    const char *what;
    std::vector<Int32> counts;  // per symbol; the rest are 0
  };
  std::mt19937 g(17);
  std::vector<Int32> randomCounts(256), sparse(256), manySmall(256, 1), onStep(256);
  for (Int32 &c : randomCounts) c = Int32(g() % 700);
  for (int c = 0; c < 256; c += 37) sparse[c] = 5000 + Int32(g() % 3000);
  manySmall[255] = 20000;  // every range but the last starts in the first step
  for (Int32 &c : onStep) c = 128;
  const Shape shapes[] = {
      {"random", randomCounts},
      {"sparse", sparse},
      {"one symbol", {0, 0, 0, 30000}},
      {"many small", manySmall},
      {"on step edges", onStep},
      {"one byte", {0, 1}},
      {"empty", {}},
  };
  auto state = std::make_unique<DState>();
  DState *s = state.get();
  for (const Shape &shape : shapes) {
    for (int size100k : {1, 9}) {
      s->blockSize100k = size100k;
      s->cftab[0] = 0;
      for (int c = 0; c < 256; c++)
        s->cftab[c + 1] = s->cftab[c] + (size_t(c) < shape.counts.size() ? shape.counts[c] : 0);
      std::memset(s->lut, 0x5A, sizeof s->lut);
      buildSymbolSteps(s);
      const UInt32 capacity = UInt32(blockCapacity(size100k));
      for (UInt32 b = 0; (b << kSymbolStepShift) < capacity; b++)
        ASSERT_EQ(symbolSteps(s)[b], symbolAt(s->cftab, b << kSymbolStepShift))
            << shape.what << " size " << size100k << " entry " << b;
      for (UInt32 i = 0; i < capacity; i++)
        ASSERT_EQ(symbolFromSteps(symbolSteps(s), s->cftab, i), KP2_indexIntoF(Int32(i), s->cftab))
            << shape.what << " size " << size100k << " position " << i;
    }
  }
}

// A window that claims more than 2 GiB (as a caller's one big buffer may)
// still ends each call at the block's end; only the block's bytes are
// written, so a buffer of the block's size backs it here.
TEST(OutputStage, WindowsBeyondTwoGiBStopAtTheBlockEnd) {
  const Block cases[] = {
      {"text", textBytes(30000, 21), false},
      {"runs", runHeavyBytes(40000, 22), false},
      {"random", randomBytes(20000, 23), false},
  };
  for (const Block &b : cases) {
    const Bytes z = compress(b.input, 1);
    for (int small : {0, 1}) {
      DecodedBlock d(z, small);
      for (unsigned claimed : {0x80000000u, 0x80000003u, 0xFFFFFFFFu}) {
        std::string what = std::string(b.what) + " small=" + std::to_string(small) +
                           " claimed=" + std::to_string(claimed);
        auto s = std::make_unique<DState>(*d.state());
        kp_stream strm = *d.state()->strm;
        s->strm = &strm;
        std::vector<char> buf(b.input.size() + 64);
        strm.next_out = buf.data();
        strm.avail_out = claimed;
        EXPECT_FALSE(libraryStage(s.get())) << what;
        const size_t written = size_t(strm.next_out - buf.data());
        EXPECT_EQ(written, b.input.size()) << what;
        EXPECT_EQ(strm.avail_out, claimed - unsigned(written)) << what;
        EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + std::min(written, buf.size())) == b.input)
            << what;
        EXPECT_EQ(s->nblock_used, s->save_nblock + 1) << what;
      }
    }
  }
}
