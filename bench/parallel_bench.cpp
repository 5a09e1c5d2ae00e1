// kp2_parallel_bench: compression speed of the stream calls at several
// thread counts, runs interleaved so that every count sees the same machine
// load, each output checked against one thread's; and the throughput of the
// caller-thread parts of parallel compression on their own (block boundary
// scan, bit splicing, input copy).
//
//   kp2_parallel_bench [-b DIGIT] [-r ROUNDS] [-t 1,2,4,8,15] FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/types.h"
#include "counting_alloc.h"
#include "format/constants.h"
#include "input_files.h"
#include "kplib.h"
#include "parallel/bit_splice.h"
#include "parallel/block_splitter.h"
#include "stats.h"

using namespace kpbench;

namespace {

struct Options {
  int digit = 9;
  int rounds = 3;
  std::vector<int> threads{1, 2, 4, 8, 15};
  std::string file;
};

// Accepts counts from 0 to 64 separated by commas, with at least one needed. On false the numbers
// read so far remain in *out.
bool parseList(const char *text, std::vector<int> *out) {
  out->clear();
  for (const char *p = text; *p;) {
    char *end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p || v < 0 || v > 64) return false;
    out->push_back(int(v));
    p = *end == ',' ? end + 1 : end;
    // p has already moved on, but end still marks the character after the number, so "4x" is
    // refused here.
    if (*end != ',' && *end != '\0') return false;
  }
  return !out->empty();
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // An option given last, without a value, fails this test and ends in the refusal below. If
    // several files are named, the last one counts.
    if ((a == "-b" || a == "-r" || a == "-t") && i + 1 < argc) {
      const char *v = argv[++i];
      if (a == "-b") o->digit = std::atoi(v);
      if (a == "-r") o->rounds = std::atoi(v);
      if (a == "-t" && !parseList(v, &o->threads)) return false;
    } else if (!a.empty() && a[0] != '-') {
      o->file = a;
    } else {
      return false;
    }
  }
  // A digit or round count that is no number became 0 in atoi and is refused by these ranges.
  return !o->file.empty() && o->digit >= 1 && o->digit <= 9 && o->rounds >= 1;
}

// Compresses through the stream calls with 1 MiB windows; returns seconds.
double compressOnce(const std::vector<char> &in, int digit, int threads, std::vector<char> *out,
                    std::size_t *peak) {
  // Declared before the stream because the hooks keep a pointer to it for as long as the stream
  // allocates.
  AllocCounter mem;
  kp_stream s{};
  installCountingHooks(&s, &mem);
  // Room for the input plus 2% and 1 MiB: 1,000,000 bytes get 2,068,576. It is sized before the
  // clock starts, so the growth of the buffer is not timed; setting up and ending the stream are.
  out->resize(in.size() + in.size() / 50 + (1 << 20));
  double t0 = nowSeconds();
  if (KP2_kpCompressInitMT(&s, digit, 0, 0, threads) != KP_OK) return -1;
  const std::size_t window = 1 << 20;
  std::size_t given = 0;
  int rc = KP_RUN_OK;
  while (rc != KP_STREAM_END) {
    // A new window is handed over only when the last is used up. given counts bytes handed over,
    // not bytes consumed.
    if (s.avail_in == 0 && given < in.size()) {
      s.next_in = const_cast<char *>(in.data()) + given;
      s.avail_in = unsigned(std::min(window, in.size() - given));
      given += s.avail_in;
    }
    // The stream keeps its output total in two 32-bit halves; together they give the place where
    // the next output goes.
    std::size_t produced = s.total_out_lo32 | (std::size_t(s.total_out_hi32) << 32);
    s.next_out = out->data() + produced;
    s.avail_out = unsigned(std::min(window, out->size() - produced));
    // The finish action starts with the call that brings the last window and stays for all later
    // calls, since given no longer changes. An empty input finishes from the first call.
    rc = KP2_kpCompress(&s, given == in.size() ? KP_FINISH : KP_RUN);
    // Negative codes are errors; the callers take any negative time as failure.
    if (rc < 0) return -1;
  }
  // Cuts the buffer to the bytes produced, so that outputs can be compared as whole vectors.
  out->resize(s.total_out_lo32 | (std::size_t(s.total_out_hi32) << 32));
  KP2_kpCompressEnd(&s);
  double t = nowSeconds() - t0;
  *peak = mem.peak;
  return t;
}

// Best of five passes of f over the data; returns MB/s.
template <typename F>
double partSpeed(double bytes, F f) {
  // Starts above any real pass time so that the first pass replaces it. Taking the shortest pass
  // keeps out delays from other work on the machine.
  double best = 1e30;
  for (int i = 0; i < 5; i++) {
    double t0 = nowSeconds();
    f();
    best = std::min(best, nowSeconds() - t0);
  }
  return megabytesPerSecond(bytes, best);
}

void measureParts(const std::vector<char> &in, const std::vector<char> &packed, int digit) {
  const UChar *data = reinterpret_cast<const UChar *>(in.data());
  Int32 limit = blockFillLimit(digit);
  std::size_t blocks = 0;
  double scan = partSpeed(double(in.size()), [&] {
    SplitState st{256, 0, 0};
    std::size_t pos = 0;
    // Reset inside the lambda because partSpeed runs it five times; otherwise the count would come
    // out five times too high.
    blocks = 0;
    while (pos < in.size()) {
      std::size_t n = std::min<std::size_t>(1 << 20, in.size() - pos);
      // Advances by what the scan reports as taken, which may be less than the window offered when
      // the block fills up. The rest is offered again in the next turn.
      pos += splitScan(&st, data + pos, n, limit);
      // Starts the next block by resetting the fill count alone; the rest of the state carries
      // over. A last block that stays below the limit is not counted.
      if (st.nblock >= limit) {
        st.nblock = 0;
        blocks++;
      }
    }
  });
  std::vector<UChar> sinkBuf(packed.size() + 64);
  double splice = partSpeed(double(packed.size()), [&] {
    BitSink k{sinkBuf.data(), 0, 0, 0};
    sinkBits(&k, 5, 3);  // every byte of the block needs shifting
    sinkSplice(&k, reinterpret_cast<const UChar *>(packed.data()), UInt64(packed.size()) * 8 - 5);
  });
  // The vector is zeroed on creation, so its memory has been touched before the timed copies
  // start.
  std::vector<char> copy(in.size());
  double memcopy =
      partSpeed(double(in.size()), [&] { std::memcpy(copy.data(), in.data(), in.size()); });
  std::printf(
      "# caller-thread parts, one core: block boundary scan %.0f MB/s (%zu full blocks), "
      "bit splice %.0f MB/s of output, input copy %.0f MB/s\n",
      scan, blocks, splice, memcopy);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: kp2_parallel_bench [-b DIGIT] [-r ROUNDS] [-t LIST] FILE\n");
    return 2;
  }
  std::vector<char> in;
  std::string error;
  if (!readWholeFile(o.file, &in, &error)) {
    std::fprintf(stderr, "kp2_parallel_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<char> reference;
  std::size_t peak = 0;
  // This one-thread run supplies the bytes that every later output must equal. Its time is not
  // used in the table.
  if (compressOnce(in, o.digit, 1, &reference, &peak) < 0) return 1;

  std::vector<std::vector<double>> times(o.threads.size());
  std::vector<std::size_t> peaks(o.threads.size());
  std::vector<char> out;
  for (int round = 0; round < o.rounds; round++)
    for (std::size_t i = 0; i < o.threads.size(); i++) {
      // peaks[i] is overwritten in each round, so the table shows the last round's peak beside the
      // median time.
      double t = compressOnce(in, o.digit, o.threads[i], &out, &peaks[i]);
      // Any difference from the one-thread output ends the program, so the table is printed only
      // when all outputs matched.
      if (t < 0 || out != reference) {
        std::fprintf(stderr, "kp2_parallel_bench: %d threads: output differs\n", o.threads[i]);
        return 1;
      }
      times[i].push_back(t);
    }

  std::printf("# %s, %zu bytes, digit %d, %d interleaved rounds, medians\n", o.file.c_str(),
              in.size(), o.digit, o.rounds);
  std::printf("%8s %10s %10s %9s %8s %10s\n", "threads", "seconds", "MB/s", "speed-up", "/N",
              "lib MB");
  double base = 0;
  for (std::size_t i = 0; i < o.threads.size(); i++) {
    double t = median(times[i]);
    // The base is known only from the row for one thread onwards, and rows before it print 0.00 as
    // speed-up. With 12 s at one thread and 4 s at four, the row for four shows 3.00 and, per
    // thread, 0.75.
    if (o.threads[i] == 1) base = t;
    double up = base > 0 ? base / t : 0;
    int n = o.threads[i];
    std::printf("%8d %10.3f %10.2f %9.2f %8.2f %10.1f\n", n, t,
                megabytesPerSecond(double(in.size()), t), up, n > 0 ? up / n : 0,
                double(peaks[i]) / 1e6);
  }
  // The reference output serves as the compressed data that the splice measurement moves.
  measureParts(in, reference, o.digit);
  return 0;
}
