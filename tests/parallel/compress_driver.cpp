// The stream driver and helpers of the parallel compression tests.
#include "compress_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

namespace kpptest {

namespace {

// Runs one compression from init to end while cutting input, output and flushes at random but
// repeatable places, and supplies the hooks and data for the tests around it. go() splits the
// input at the flush offsets; runTo() feeds each part and endAt() closes it, both through call(),
// which alone advances pos and collects output. Sizes come from one generator seeded by the Drive,
// so the same Drive repeats the same draws as long as the library takes input in the same way. The
// first wrong return code stops the run and is kept as the failure text.
char *cp(const Bytes &b, std::size_t pos) {
  return const_cast<char *>(reinterpret_cast<const char *>(b.data())) + pos;
}

struct Driver {
  // Both are references, so the input and the Drive must outlive the Driver.
  const Bytes &in;
  const Drive &d;
  kp_stream s;
  std::mt19937 g;
  DriveResult r;
  std::size_t pos = 0;
  unsigned char buf[1 << 16];

  // The hook stream is copied, so the caller's kp_stream stays untouched; counts still reach the
  // caller through the opaque pointer.
  Driver(const Bytes &input, const Drive &drive, kp_stream *hooks)
      : in(input), d(drive), s(hooks ? *hooks : kp_stream{}), g(drive.seed) {}

  std::size_t pick(std::size_t max, std::size_t limit) {
    // Returns limit without drawing when max is 0 or does not restrict it, so a limit of 0 gives
    // 0. With max 5000, a limit of 300 gives 300, and a limit of 70000 gives 1 to 5000.
    if (max == 0 || max >= limit) return limit;
    return 1 + g() % max;
  }

  bool fail(const std::string &why) {
    r.failure = why;
    return false;
  }

  // One call; adds its output, moves pos past the input taken.
  int call(int action, std::size_t give) {
    s.next_in = cp(in, pos);
    s.avail_in = unsigned(give);
    std::size_t room = pick(d.maxOut, sizeof buf);
    s.next_out = reinterpret_cast<char *>(buf);
    s.avail_out = unsigned(room);
    int rc = KP2_kpCompress(&s, action);
    pos += give - s.avail_in;
    r.out.insert(r.out.end(), buf, buf + (room - s.avail_out));
    return rc;
  }

  bool runTo(std::size_t end) {
    while (pos < end) {
      int rc = call(KP_RUN, pick(d.maxIn, end - pos));
      if (rc != KP_RUN_OK) return fail("run returned " + std::to_string(rc));
    }
    return true;
  }

  // A flush or finish covering in[pos..end): repeated with the input the
  // library left until it reports completion.
  bool endAt(int action, std::size_t end) {
    // A completed flush reports KP_RUN_OK, the same code as an ordinary run call, while a
    // completed finish reports KP_STREAM_END.
    int busy = action == KP_FLUSH ? KP_FLUSH_OK : KP_FINISH_OK;
    int done = action == KP_FLUSH ? KP_RUN_OK : KP_STREAM_END;
    std::size_t left = end - pos;
    // The cap turns a stream that never completes into a test failure instead of a hang.
    for (int calls = 0; calls < 10000000; calls++) {
      int rc = call(action, left);
      // Every repeat must offer exactly the input the library left; only the output room is drawn
      // afresh.
      left = s.avail_in;
      if (rc == done) return pos == end ? true : fail("ended before its input");
      if (rc != busy) return fail("flush or finish returned " + std::to_string(rc));
    }
    return fail("no end");
  }

  DriveResult go() {
    if (KP2_kpCompressInitMT(&s, d.digit, d.verbosity, 0, d.threads) != KP_OK) {
      r.failure = "init";
      return r;
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i <= d.flushAt.size(); i++) {
      bool last = i == d.flushAt.size();
      // Offsets beyond the input are clamped to its end, and none falls below pos, so at - pos
      // cannot wrap. A repeated offset gives a flush with no new input.
      std::size_t at = last ? in.size() : std::max(pos, std::min(d.flushAt[i], in.size()));
      // Half the flushes bring the last part of their input with them.
      std::size_t tail = (g() & 1) ? pick(d.maxIn, at - pos) : 0;
      ok = runTo(at - tail) && endAt(last ? KP_FINISH : KP_FLUSH, at);
    }
    // Once the stream has ended, a further finish must be refused.
    if (ok && KP2_kpCompress(&s, KP_FINISH) != KP_SEQUENCE_ERROR) ok = fail("call after the end");
    // Runs after a failed drive too, so that the hook counts can return to zero.
    KP2_kpCompressEnd(&s);
    r.ok = ok;
    return r;
  }
};

void *countingAlloc(void *opaque, int items, int size) {
  auto *h = static_cast<CountingHooks *>(opaque);
  // The counter advances on failed calls as well, so exactly one allocation fails, and -1 matches
  // none.
  if (h->calls++ == h->failAt) return nullptr;
  std::size_t n = std::size_t(items) * std::size_t(size);
  // The 16 extra bytes hold the block's size for countingFree and keep the alignment malloc gave,
  // since the caller gets the address 16 bytes further on.
  auto *p = static_cast<long long *>(std::malloc(n + 16));
  if (p == nullptr) return nullptr;
  p[0] = (long long)n;
  h->live++;
  h->liveBytes += (long long)n;
  h->peakBytes = std::max(h->peakBytes, h->liveBytes);
  return p + 2;
}

void countingFree(void *opaque, void *addr) {
  auto *h = static_cast<CountingHooks *>(opaque);
  if (addr == nullptr) return;
  auto *p = static_cast<long long *>(addr) - 2;
  h->live--;
  h->liveBytes -= p[0];
  std::free(p);
}

}  // namespace

DriveResult driveCompress(const Bytes &in, const Drive &d, kp_stream *hooks) {
  // The Driver holds a 64 KiB buffer inside itself, so it is placed on the heap.
  auto driver = std::make_unique<Driver>(in, d, hooks);
  return driver->go();
}

Bytes compressWhole(const Bytes &in, int digit, int threads, int verbosity) {
  Drive d;
  d.digit = digit;
  d.threads = threads;
  d.verbosity = verbosity;
  DriveResult r = driveCompress(in, d);
  return r.ok ? r.out : Bytes{};
}

kp_stream streamWith(CountingHooks *h) {
  kp_stream s{};
  s.kpalloc = countingAlloc;
  s.kpfree = countingFree;
  s.opaque = h;
  return s;
}

std::vector<std::string> corpusFiles(bool withSilesia) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  fs::path root(kp2test::corpusDir());
  std::error_code missing;
  if (!fs::is_directory(root, missing)) return files;
  for (const char *dir : {"artificial", "calgary", "canterbury", "large", "silesia"}) {
    if (!withSilesia && std::strcmp(dir, "silesia") == 0) continue;
    for (const auto &e : fs::directory_iterator(root / dir)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name == "SHA1SUM") continue;
      files.push_back(std::string(dir) + "/" + name);
    }
  }
  // Directory iteration has no fixed order; sorting gives the tests a stable sequence.
  std::sort(files.begin(), files.end());
  return files;
}

Bytes runBytes(std::size_t n, std::uint32_t seed, int maxRun) {
  std::mt19937 g(seed);
  Bytes b;
  b.reserve(n + std::size_t(maxRun));
  while (b.size() < n) {
    unsigned char c = static_cast<unsigned char>(g() % 4);
    // Neighbouring runs may draw the same letter and merge, so a run in the result can exceed
    // maxRun.
    std::size_t len = 1 + g() % std::uint32_t(maxRun);
    b.insert(b.end(), len, c);
  }
  b.resize(n);
  return b;
}

}  // namespace kpptest
