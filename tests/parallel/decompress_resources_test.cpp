// Memory and threads: every allocation from the caller's thread through its
// hooks, a bounded total, refused allocations reported as KP_MEM_ERROR
// without a leak, and an end at any point releasing everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "common/default_hooks.h"
#include "decode_runner.h"
#include "parallel/decompress_workspace.h"
#include "parallel/parallel_decompress.h"

namespace ptest {
namespace {

// Counts what a stream allocates through its hooks, and can refuse requests from a chosen one on.
// The tests decode through these hooks and then check that nothing is still held, that the peak
// keeps to a bound and that no other thread called them. Two tests also look into the engine's own
// state, one to check how its buffers lie in the requests recorded here, one to see when a
// parallel engine exists. The hooks keep the ledger's address as their opaque pointer, so it must
// stay in place until the stream has ended.
struct Ledger {
  std::map<void *, std::size_t> blocks;
  std::size_t held = 0;
  std::size_t peak = 0;
  int requests = 0;
  // A negative value refuses nothing; k refuses request k, counted from 0, and every later one.
  int failFrom = -1;
  bool foreignThread = false;
  // The thread that creates the ledger is the one allowed to call the hooks.
  std::thread::id owner = std::this_thread::get_id();

  static void *alloc(void *opaque, int items, int size) {
    Ledger *l = static_cast<Ledger *>(opaque);
    if (std::this_thread::get_id() != l->owner) l->foreignThread = true;
    // Refused requests are counted too, but add nothing to the bytes held.
    int n = l->requests++;
    if (l->failFrom >= 0 && n >= l->failFrom) return nullptr;
    std::size_t bytes = std::size_t(items) * std::size_t(size);
    void *p = std::malloc(bytes);
    l->blocks[p] = bytes;
    l->held += bytes;
    if (l->held > l->peak) l->peak = l->held;
    return p;
  }
  static void release(void *opaque, void *p) {
    Ledger *l = static_cast<Ledger *>(opaque);
    if (std::this_thread::get_id() != l->owner) l->foreignThread = true;
    auto it = l->blocks.find(p);
    // A pointer not on record, such as one released twice, fails the test here and returns before
    // free is reached.
    ASSERT_NE(it, l->blocks.end());
    l->held -= it->second;
    l->blocks.erase(it);
    std::free(p);
  }
  kp_stream hooks() {
    kp_stream s{};
    s.kpalloc = alloc;
    s.kpfree = release;
    s.opaque = this;
    return s;
  }
};

// Refuses each of the first `requests` allocations of a decode in turn, and
// all after it: each must end in a memory error with nothing handed out or
// held.
void expectRefusalsLeakNothing(const Bytes &in, Options opt, int requests) {
  // The count must come from a decode with the same options that ran to its end, so that each k
  // falls on a request that is really made. With 12 requests, k runs from 0 to 11, and the last
  // round refuses only the final one.
  for (int k = 0; k < requests; k++) {
    Ledger ledger;
    ledger.failFrom = k;
    // opt is a copy, so the caller's own hooks stay as they were.
    opt.hooks = ledger.hooks();
    Outcome o = decode(in, opt);
    EXPECT_EQ(o.code, KP_MEM_ERROR) << "allocation " << k;
    EXPECT_TRUE(o.out.empty()) << "allocation " << k;
    EXPECT_EQ(ledger.held, 0u) << "allocation " << k;
  }
}

const Bytes &sample() {
  static const Bytes s = compressSerial(textBytes(2500000, 4), 9);
  return s;
}

TEST(ParallelDecompressResources, MemoryStaysWithinTheBoundAndOnTheCallersThread) {
  for (int small : {0, 1})
    for (int threads : {2, 5}) {
      Ledger ledger;
      Options opt;
      opt.threads = threads;
      opt.small = small;
      opt.hooks = ledger.hooks();
      opt.cuts = Cuts{20000, 50000, 1};
      Outcome o = decode(sample(), opt);
      EXPECT_EQ(o.code, KP_STREAM_END);
      EXPECT_EQ(ledger.held, 0u);
      EXPECT_FALSE(ledger.foreignThread);
      // The 200000 bytes are slack over the computed figure. The budget below comes to 48,000,000
      // bytes at 2 threads and 72,000,000 at 5.
      EXPECT_LE(ledger.peak, parDecompressMemory(small, 9, threads) + 200000);
      // The documented budget: about 8 MB per worker plus 32 MB at digit 9.
      EXPECT_LE(ledger.peak, std::size_t(threads) * 8000000 + 32000000);
    }
}

// Small blocks, where each worker also has a decoder state of its own.
TEST(ParallelDecompressResources, SmallBlocksStayWithinTheBoundAndRefusalsLeakNothing) {
  const Bytes in = compressSerial(textBytes(900000, 5), 1);
  for (int small : {0, 1})
    for (int threads : {3, 15}) {
      Ledger ledger;
      Options opt;
      opt.threads = threads;
      opt.small = small;
      opt.hooks = ledger.hooks();
      opt.cuts = Cuts{20000, 50000, 2};
      Outcome o = decode(in, opt);
      EXPECT_EQ(o.code, KP_STREAM_END);
      EXPECT_EQ(ledger.held, 0u);
      EXPECT_LE(ledger.peak, parDecompressMemory(small, 1, threads) + 200000);
      // The decode above has finished, so its request count covers a whole run, with the same
      // window cuts that the refusals repeat.
      expectRefusalsLeakNothing(in, opt, ledger.requests);
    }
}

TEST(ParallelDecompressResources, EveryRefusedAllocationIsAMemoryErrorWithoutLeak) {
  for (int small : {0, 1}) {
    Ledger probe;
    Options opt;
    opt.threads = 3;
    opt.small = small;
    opt.hooks = probe.hooks();
    ASSERT_EQ(decode(sample(), opt).code, KP_STREAM_END);
    // Guards against a probe that sees hardly any requests, which would leave the refusal loop
    // with little to try.
    ASSERT_GT(probe.requests, 5);
    expectRefusalsLeakNothing(sample(), opt, probe.requests);
  }
}

TEST(ParallelDecompressResources, EndAtAnyPointReleasesEverything) {
  const Bytes &in = sample();
  // Even 40 calls give out at most 40 * 30000 = 1,200,000 of the 2,500,000 bytes, so the stream
  // never reaches its end and each call must return KP_OK. With 0 the stream is ended straight
  // after its init.
  for (int stopAfter : {0, 1, 2, 3, 7, 40})
    for (int small : {0, 1}) {
      Ledger ledger;
      kp_stream s = ledger.hooks();
      ASSERT_EQ(KP2_kpDecompressInitMT(&s, 0, small, 6), KP_OK);
      std::vector<char> out(30000);
      std::size_t pos = 0;
      for (int call = 0; call < stopAfter; call++) {
        s.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(in.data())) + pos;
        s.avail_in = unsigned(std::min<std::size_t>(in.size() - pos, 150000));
        s.next_out = out.data();
        s.avail_out = unsigned(out.size());
        unsigned before = s.avail_in;
        ASSERT_EQ(KP2_kpDecompress(&s), KP_OK);
        pos += before - s.avail_in;
      }
      EXPECT_EQ(KP2_kpDecompressEnd(&s), KP_OK);
      EXPECT_EQ(s.state, nullptr);
      EXPECT_EQ(ledger.held, 0u);
    }
}

// The pieces of a stream's buffers, as [start, end) addresses.
std::vector<std::pair<const char *, const char *>> bufferPieces(const ParDecompress *pd,
                                                                std::size_t n) {
  std::vector<std::pair<const char *, const char *>> v;
  auto add = [&](const void *p, std::size_t bytes) {
    const char *c = static_cast<const char *>(p);
    // Empty pieces are left out; they would upset the count of pieces the test expects.
    if (bytes > 0) v.emplace_back(c, c + bytes);
  };
  // The workers' own states follow the shared ones in the same array.
  for (int i = 0; i < pd->nDecoders + pd->nHomes; i++) {
    const DState *ds = pd->decoders[i];
    add(ds, sizeof(DState));
    if (ds->tt != nullptr) add(ds->tt, n * sizeof(UInt32));
    if (ds->ll16 != nullptr) add(ds->ll16, n * sizeof(UInt16));
    // Four bits per entry, two entries to a byte, rounded up: 5 entries take 3 bytes.
    if (ds->ll4 != nullptr) add(ds->ll4, (n + 1) / 2);
  }
  for (int i = 0; i < pd->nJobs; i++) add(pd->jobs[i].window, pd->jobs[i].windowCap);
  add(pd->ring, pd->ringCap);
  // Ordered by start address, so that comparing neighbours is enough to find an overlap.
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ParallelDecompressResources, BufferPiecesAreDisjointAndInsideTheirAllocation) {
  struct Case {
    int digit, small, threads;
    bool slabs;  // the buffers outgrow one slab
    bool large;  // and every slab is large enough for large pages
  };
  const Case cases[] = {{1, 0, 2, false, false}, {1, 1, 15, true, true}, {1, 0, 15, true, true},
                        {9, 0, 2, true, true},   {9, 1, 5, true, true},  {9, 0, 15, true, true},
                        {5, 1, 64, true, true}};
  for (const Case &c : cases) {
    Bytes in = compressSerial(textBytes(300000, 3), c.digit);
    Ledger ledger;
    kp_stream s = ledger.hooks();
    ASSERT_EQ(KP2_kpDecompressInitMT(&s, 0, c.small, c.threads), KP_OK);
    std::vector<char> out(1000);
    s.next_in = reinterpret_cast<char *>(in.data());
    // Part of the stream is enough to make the engine set up its buffers, and the stream must not
    // end here, as the state is read next.
    s.avail_in = 200;
    s.next_out = out.data();
    s.avail_out = unsigned(out.size());
    ASSERT_EQ(KP2_kpDecompress(&s), KP_OK);
    const ParDecompress *pd = static_cast<DState *>(s.state)->par;
    ASSERT_NE(pd, nullptr);
    ASSERT_TRUE(pd->started);
    auto pieces = bufferPieces(pd, std::size_t(blockCapacity(c.digit)));
    std::size_t states = std::size_t(pd->nDecoders + pd->nHomes);
    // Each state brings its DState and one array, or two arrays when small is set; each job adds a
    // window, and the ring is one more. With 5 states and 12 jobs that is 23 pieces, or 28 when
    // small.
    std::size_t want = states * (c.small ? 2 : 1) + states + std::size_t(pd->nJobs) + 1;
    EXPECT_EQ(pieces.size(), want) << "digit " << c.digit << " small " << c.small;
    EXPECT_EQ(pd->nSlabs > 1, c.slabs) << "digit " << c.digit << " threads " << c.threads;
    // Every piece lies inside one slab and every slab is one request of its
    // size; the pieces of a slab that holds several span at most the bound.
    std::vector<int> inSlab(std::size_t(pd->nSlabs), 0);
    std::vector<std::size_t> span(std::size_t(pd->nSlabs), 0);
    for (std::size_t i = 0; i < pieces.size(); i++) {
      int found = -1;
      for (int k = 0; k < pd->nSlabs; k++) {
        const Slab &slab = pd->slabs[k];
        if (pieces[i].first >= slab.base && pieces[i].second <= slab.base + slab.bytes) found = k;
      }
      ASSERT_GE(found, 0) << "piece " << i << " is in no slab";
      std::size_t k = std::size_t(found);
      inSlab[k]++;
      // The span runs from the slab's first usable byte to the furthest end of a piece in it, so
      // any padding before start is not included.
      span[k] = std::max(span[k], std::size_t(pieces[i].second - pd->slabs[found].start));
    }
    for (int k = 0; k < pd->nSlabs; k++) {
      const Slab &slab = pd->slabs[k];
      // The ledger is keyed by the addresses it returned, so finding base there shows that the
      // slab is a request of its own and not part of another.
      auto whole = ledger.blocks.find(slab.base);
      ASSERT_NE(whole, ledger.blocks.end()) << "slab " << k;
      EXPECT_EQ(whole->second, slab.bytes) << "slab " << k;
      // A slab holding a single piece may be larger than kSlabBytes, as one piece cannot be split.
      if (inSlab[std::size_t(k)] > 1) {
        EXPECT_LE(span[std::size_t(k)], kSlabBytes) << "slab " << k;
      }
      // The buffers start inside the request, a large slab's on a large page.
      std::size_t lead = std::size_t(slab.start - slab.base);
      EXPECT_LT(lead, kLargePage) << "slab " << k;
      EXPECT_LE(lead + span[std::size_t(k)], slab.bytes) << "slab " << k;
      if (c.large) {
        EXPECT_GE(span[std::size_t(k)], kLargeRequest) << "slab " << k << " threads " << c.threads;
      }
      // Spans from kLargeRequest up to this sum are not held to the alignment.
      if (span[std::size_t(k)] >= kLargeRequest + kLargePage) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slab.start) % kLargePage, 0u) << "slab " << k;
      }
    }
    // Ends are exclusive, so pieces may touch. In sorted order, each ending by the next one's
    // start rules out overlap between any two.
    for (std::size_t i = 1; i < pieces.size(); i++)
      EXPECT_LE(pieces[i - 1].second, pieces[i].first) << "pieces overlap at " << i;
    EXPECT_EQ(KP2_kpDecompressEnd(&s), KP_OK);
    EXPECT_EQ(ledger.held, 0u);
  }
}

TEST(ParallelDecompressResources, ThreadCountsResolveAsDocumented) {
  // One struct serves all three inits in turn. The refused one needs no end call before the next
  // init; the two that succeed are each ended.
  kp_stream s{};
  EXPECT_EQ(KP2_kpDecompressInitMT(&s, 0, 0, -1), KP_PARAM_ERROR);
  ASSERT_EQ(KP2_kpDecompressInitMT(&s, 0, 0, 1), KP_OK);
  EXPECT_EQ(static_cast<DState *>(s.state)->par, nullptr) << "one thread is the serial engine";
  KP2_kpDecompressEnd(&s);
  ASSERT_EQ(KP2_kpDecompressInitMT(&s, 0, 0, 4), KP_OK);
  EXPECT_NE(static_cast<DState *>(s.state)->par, nullptr);
  KP2_kpDecompressEnd(&s);
}

}  // namespace
}  // namespace ptest
