// kp2_stage_bench: where the time of compression and decompression goes. Each
// stage of the library runs on one full block of real data (text, binary,
// XML and a periodic block), and its speed is given in MB/s of block bytes
// (the bytes after the input stage's run-length coding) as the counter
// block_MB; stages that take or give the uncompressed data also show data_MB.
// Every run is checked against the stage's reference result, and a mismatch
// fails the program.
//
//   kp2_stage_bench [--block=DIGIT] [--corpus=DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "compress/block_coder.h"
#include "compress/block_sort.h"
#include "compress/compress_state.h"
#include "counting_alloc.h"
#include "format/constants.h"
#include "format/huffman.h"
#include "input_files.h"
#include "kplib.h"
#include "stage_blocks.h"
#include "stream_codec.h"

using namespace kpbench;

namespace {

#ifndef KP2_DEFAULT_CORPUS
// Used unless the build defines another path; --corpus replaces it at run time.
#define KP2_DEFAULT_CORPUS "../shared/corpus"
#endif

struct Kind {
  const char *name;
  const char *file;  // below the corpus directory
};

// The registered benchmarks keep references to these entries until they run, so the array needs
// static lifetime.
const Kind kKinds[] = {
    {"text", "silesia/dickens"},
    {"binary", "silesia/ooffice"},
    {"xml", "silesia/xml"},
    {"periodic", "artificial/alphabet.txt"},
};

// main sets the corpus and the digit before the first benchmark runs. Prepared blocks are cached
// and depend on both, so a later change would not reach them.
std::string gCorpus = KP2_DEFAULT_CORPUS;
int gDigit = 9;
bool gFailed = false;

// Everything one block kind needs, built on first use.
struct Prepared {
  // comp keeps a pointer into this vector, and both decoders keep pointers to comp's stream and
  // input. It must not change once comp is prepared.
  std::vector<char> data;
  CompressorBlock comp;
  DecoderBlock fast;
  DecoderBlock small;
  std::string error;
  bool ok = false;
};

// Builds the block for a kind once and returns the same object to every benchmark of that kind.
// Since they share its state, each stage has to put back what it needs before it runs.
Prepared &prepared(const Kind &kind) {
  static std::map<std::string, std::unique_ptr<Prepared>> cache;
  auto &slot = cache[kind.name];
  if (slot) return *slot;
  // The slot is filled before the work starts, so a failed attempt is cached too: later benchmarks
  // of the kind report the same error without reading the file again.
  slot = std::make_unique<Prepared>();
  Prepared &p = *slot;
  std::vector<char> raw;
  if (!readWholeFile(gCorpus + "/" + kind.file, &raw, &p.error)) return p;
  if (raw.empty()) {
    p.error = std::string(kind.file) + ": empty";
    return p;
  }
  // Enough input for the largest block even after run-length coding; short
  // files are repeated.
  std::size_t want = std::size_t(gDigit) * 100000 * 3;
  // At digit 9 the target is 2,700,000 bytes. A file of 1,000,000 bytes is added twice in full and
  // then once with its first 700,000 bytes; a longer file is cut at the target.
  while (p.data.size() < want) {
    std::size_t take = std::min(raw.size(), want - p.data.size());
    p.data.insert(p.data.end(), raw.begin(), raw.begin() + std::ptrdiff_t(take));
  }
  if (!p.comp.prepare(p.data, gDigit, &p.error)) return p;
  const std::vector<char> &stream = p.comp.compressedStream();
  // Both decoders read the stream just made and are checked against the input it stands for, so
  // the compressor block has to be ready first.
  if (!p.fast.prepare(stream, 0, p.comp.input(), p.comp.inputBytes(), &p.error)) return p;
  if (!p.small.prepare(stream, 1, p.comp.input(), p.comp.inputBytes(), &p.error)) return p;
  p.ok = true;
  return p;
}

// The counters hold the megabytes of all iterations together, and kIsRate divides them by the
// measured time: 0.9 MB a block and 100 iterations in 2 s show as 45. With dataBytes 0 the data_MB
// counter is left out.
void setRates(benchmark::State &state, double blockBytes, double dataBytes) {
  state.counters["block_MB"] = benchmark::Counter(blockBytes / 1e6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  if (dataBytes > 0)
    state.counters["data_MB"] = benchmark::Counter(dataBytes / 1e6 * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// Reports a wrong result; the program then exits with a failure.
bool failed(benchmark::State &state, const char *what) {
  gFailed = true;
  state.SkipWithError(what);
  // The result is fixed so that callers can write "!ok && failed(...)": the report is made only on
  // a mismatch, and the loop is then left.
  return true;
}

// Returns null once the preparation error has been reported, so the caller only has to return. The
// preparation runs before the timed loop.
Prepared *start(benchmark::State &state, const Kind &kind) {
  Prepared &p = prepared(kind);
  if (!p.ok) {
    failed(state, p.error.c_str());
    return nullptr;
  }
  return &p;
}

// ---------------------------------------------------------------- compression

void compressInput(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  kp_stream *strm = b.stream();
  for (auto _ : state) {
    state.PauseTiming();
    // Emptying the block and pointing at the input again is needed before each run, but is not
    // part of the stage, so the timer is paused.
    b.resetInputStage();
    strm->next_in = const_cast<char *>(b.input());
    // All fed bytes are given, including the last run that stays pending outside the block, so
    // that the stage does the same work as in the preparation.
    strm->avail_in = unsigned(b.fedBytes());
    state.ResumeTiming();
    int r = KP2_kpCompress(strm, KP_RUN);
    state.PauseTiming();
    bool ok = r == KP_RUN_OK && strm->avail_in == 0 && b.blockMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "input stage: block differs")) break;
  }
  setRates(state, b.blockBytes(), double(b.fedBytes()));
}

// The quadrant lives behind the block and its overshoot, as the driver places it.
UInt16 *quadrantOf(EState *s) {
  // The index is rounded up to an even one because the area is used as 16-bit values: a block of
  // 1001 bytes gives 1035, which becomes 1036.
  Int32 i = s->nblock + 34;
  if (i & 1) i++;
  return reinterpret_cast<UInt16 *>(&s->block[i]);
}

void compressSortMain(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  b.restoreBlock();
  Int32 wfact = s->workFactor < 1 ? 1 : (s->workFactor > 100 ? 100 : s->workFactor);
  bool gaveUp = false;
  for (auto _ : state) {
    // The budget is made anew for each run because the sort counts it down. The division is in
    // integers: a work factor of 30 gives 29 / 3 = 9 units per block byte, and factors 1 to 3 give
    // a budget of 0.
    Int32 budget = s->nblock * ((wfact - 1) / 3);
    mainSort(s->ptr, s->block, quadrantOf(s), s->ftab, s->nblock, 0, &budget);
    state.PauseTiming();
    bool ok = true;
    // A negative budget means that the sort stopped early. There is no full order to compare then,
    // and this is not counted as a failure.
    if (budget < 0)
      gaveUp = true;
    else
      ok = b.sortedMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "main sort: order differs")) break;
  }
  // 1 when the work budget ran out: the driver then sorts again with the
  // fallback sort, and the time above is lost.
  state.counters["gave_up"] = gaveUp ? 1 : 0;
  setRates(state, b.blockBytes(), 0);
}

void compressSortFallback(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  // Once is enough: sortedMatches also compares the block bytes, so a sort that left them changed
  // would fail the check before the next run.
  b.restoreBlock();
  for (auto _ : state) {
    fallbackSort(s->arr1, s->arr2, s->ftab, s->nblock, 0);
    state.PauseTiming();
    bool ok = b.sortedMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "fallback sort: order differs")) break;
  }
  setRates(state, b.blockBytes(), 0);
}

void compressSortDriver(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  b.restoreBlock();
  for (auto _ : state) {
    // This is the call that made the reference order in the preparation, and it includes the
    // choice between the sorts.
    KP2_blockSort(s);
    state.PauseTiming();
    bool ok = b.sortedMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "block sort: order differs")) break;
  }
  setRates(state, b.blockBytes(), 0);
}

void compressMtf(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  b.restoreBlock();
  for (auto _ : state) {
    state.PauseTiming();
    // Each run starts from the same sorted order and origPtr; copying them back stays out of the
    // timing.
    b.restoreSorted();
    state.ResumeTiming();
    generateMTFValues(s);
    state.PauseTiming();
    bool ok = b.mtfMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "move-to-front: symbols differ")) break;
  }
  setRates(state, b.blockBytes(), 0);
}

void compressTables(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  // The coded bits are written behind the block, so its length must be right before
  // prepareTableWrite, and the symbols and their counts must be in place for sendMTFValues.
  b.restoreBlock();
  b.restoreMtf();
  for (auto _ : state) {
    // Resets the bit writer so that each run writes from the same place. It stays inside the
    // timing, as it only sets a few fields.
    b.prepareTableWrite();
    sendMTFValues(s);
    state.PauseTiming();
    bool ok = b.tablesMatch();
    state.ResumeTiming();
    if (!ok && failed(state, "table selection and writing: bits differ")) break;
  }
  state.counters["tables"] = double(b.tableFrequencies().size());
  setRates(state, b.blockBytes(), 0);
}

// The code-length builder as table selection calls it: once per table in
// each of its four passes.
void compressCodeLengths(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  // A copy, because the builder takes a pointer to non-const counts and the block's own reference
  // must stay as it is.
  std::vector<std::vector<Int32>> freq = b.tableFrequencies();
  const std::vector<std::vector<UChar>> &want = b.tableLengths();
  Int32 alphaSize = b.alphaSize();
  std::vector<UChar> len(KP_MAX_ALPHA_SIZE, 0);
  for (auto _ : state) {
    bool ok = true;
    for (int pass = 0; pass < KP_N_ITERS; pass++)
      for (std::size_t t = 0; t < freq.size(); t++) {
        KP2_hbMakeCodeLengths(len.data(), freq[t].data(), alphaSize, 17);
        // Keeps the compiler from dropping builds whose lengths nobody reads, as in every pass but
        // the last.
        benchmark::DoNotOptimize(len.data());
        // The comparison is inside the timing, so it is done in one pass only: with 6 tables and
        // four passes that is 6 checks for 24 builds.
        if (pass == KP_N_ITERS - 1)
          ok = ok && std::equal(want[t].begin(), want[t].end(), len.begin());
      }
    if (!ok && failed(state, "code lengths differ")) break;
  }
  setRates(state, b.blockBytes(), 0);
}

void compressBlock(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  EState *s = b.state();
  for (auto _ : state) {
    state.PauseTiming();
    // Puts back the block, its CRC register and the stream counters, since the call below uses
    // them up. Sorting, move-to-front and table writing all follow from these.
    b.prepareStreamWrite();
    state.ResumeTiming();
    KP2_compressBlock(s, True);
    state.PauseTiming();
    bool ok = b.streamMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "block writer: stream differs")) break;
  }
  setRates(state, b.blockBytes(), double(b.inputBytes()));
}

void compressStream(benchmark::State &state, const Kind &kind) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  CompressorBlock &b = p->comp;
  const std::vector<char> &want = b.compressedStream();
  std::vector<char> out(want.size() * 2 + 4096);
  for (auto _ : state) {
    AllocCounter mem;
    std::size_t written = 0;
    // The digit must be the one the block was prepared with, and the input must stop before the
    // pending run, or the stream could not equal the reference byte for byte.
    int r = compressBuffer(b.input(), b.inputBytes(), gDigit, 0, std::size_t(1) << 20,
                           Buffer{out.data(), out.size()}, &written, &mem);
    state.PauseTiming();
    bool ok =
        r == KP_OK && written == want.size() && std::memcmp(out.data(), want.data(), written) == 0;
    state.ResumeTiming();
    if (!ok && failed(state, "stream compression: stream differs")) break;
  }
  setRates(state, b.blockBytes(), double(b.inputBytes()));
}

// ---------------------------------------------------------------- decompression

void decompressDecode(benchmark::State &state, const Kind &kind, int small) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  DecoderBlock &d = small ? p->small : p->fast;
  for (auto _ : state) {
    // decode() rewinds the decoder and the input by itself, so nothing has to be restored before
    // it.
    bool decoded = d.decode();
    state.PauseTiming();
    bool ok = decoded && d.decodedMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "block decoder: decoded block differs")) break;
  }
  setRates(state, p->comp.blockBytes(), 0);
}

void decompressOutput(benchmark::State &state, const Kind &kind, int small) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  DecoderBlock &d = small ? p->small : p->fast;
  for (auto _ : state) {
    state.PauseTiming();
    // The output stage moves the decoder state on as it writes, so the decoded state is put back
    // before each run, with the timer paused.
    d.restoreDecoded();
    state.ResumeTiming();
    bool done = d.output();
    state.PauseTiming();
    bool ok = done && d.outputMatches();
    state.ResumeTiming();
    if (!ok && failed(state, "output stage: bytes differ")) break;
  }
  setRates(state, p->comp.blockBytes(), double(p->comp.inputBytes()));
}

void decompressStream(benchmark::State &state, const Kind &kind, int small) {
  Prepared *p = start(state, kind);
  if (p == nullptr) return;
  const CompressorBlock &b = p->comp;
  const std::vector<char> &stream = b.compressedStream();
  // One spare byte lets an output that is too long show up as a wrong length.
  std::vector<char> out(b.inputBytes() + 1);
  for (auto _ : state) {
    AllocCounter mem;
    std::size_t written = 0;
    int r = decompressBuffer(stream.data(), stream.size(), small, std::size_t(1) << 20,
                             Buffer{out.data(), out.size()}, &written, &mem);
    state.PauseTiming();
    bool ok =
        r == KP_OK && written == b.inputBytes() && std::memcmp(out.data(), b.input(), written) == 0;
    state.ResumeTiming();
    if (!ok && failed(state, "stream decompression: bytes differ")) break;
  }
  setRates(state, b.blockBytes(), double(b.inputBytes()));
}

// Registers one benchmark per stage and kind, and two per decompression stage for the fast and the
// small mode: 36 + 24 = 60 in all. No file is read here, so kinds that a filter leaves out cost
// nothing.
void registerAll() {
  using Fn = void (*)(benchmark::State &, const Kind &);
  using FnMode = void (*)(benchmark::State &, const Kind &, int);
  const std::pair<const char *, Fn> compression[] = {
      {"compress/1_input", compressInput},
      {"compress/2_sort_main", compressSortMain},
      {"compress/2_sort_fallback", compressSortFallback},
      {"compress/2_sort_driver", compressSortDriver},
      {"compress/3_mtf", compressMtf},
      {"compress/4_tables", compressTables},
      {"compress/4_code_lengths", compressCodeLengths},
      {"compress/5_block", compressBlock},
      {"compress/6_stream", compressStream},
  };
  const std::pair<const char *, FnMode> decompression[] = {
      {"decompress/1_decode", decompressDecode},
      {"decompress/2_output", decompressOutput},
      {"decompress/3_stream", decompressStream},
  };
  for (const Kind &kind : kKinds) {
    for (const auto &stage : compression) {
      Fn fn = stage.second;
      std::string full = std::string(stage.first) + "/" + kind.name;
      // The function pointer is copied because the stage tables end with this function; the kind
      // can be held by reference as it is static.
      benchmark::RegisterBenchmark(full.c_str(), [fn, &kind](benchmark::State &st) {
        fn(st, kind);
      })->Unit(benchmark::kMillisecond);
    }
    for (int small = 0; small <= 1; small++)
      for (const auto &stage : decompression) {
        FnMode fn = stage.second;
        // Gives names such as "decompress/1_decode_small/text".
        std::string full = std::string(stage.first) + (small ? "_small/" : "_fast/") + kind.name;
        benchmark::RegisterBenchmark(full.c_str(), [fn, &kind, small](benchmark::State &st) {
          fn(st, kind, small);
        })->Unit(benchmark::kMillisecond);
      }
  }
}

// Only the start is compared, so the flag is found whatever value follows it.
bool hasFlag(const std::vector<char *> &args, const char *prefix) {
  for (char *a : args)
    if (std::strncmp(a, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    // The program's own two flags are taken out of the list here, as the library would reject them
    // as unrecognized. A value that is not a number reads as 0 and is refused.
    if (std::strncmp(argv[i], "--block=", 8) == 0) {
      gDigit = std::atoi(argv[i] + 8);
      if (gDigit < 1 || gDigit > 9) {
        std::fprintf(stderr, "kp2_stage_bench: --block takes a digit from 1 to 9\n");
        return 2;
      }
    } else if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      gCorpus = argv[i] + 9;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Medians of five repetitions unless asked otherwise.
  static char repetitions[] = "--benchmark_repetitions=5";
  // Writable arrays, since the argument list holds char pointers. The defaults are added only when
  // the flag is absent, so the user's choice stands.
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!hasFlag(args, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!hasFlag(args, "--benchmark_report_aggregates_only")) args.push_back(aggregates);
  // Counted before the closing null pointer is added, which ends the list as in argv but is not an
  // argument.
  int n = int(args.size());
  args.push_back(nullptr);

  registerAll();
  // Removes the flags it knows from the list, so whatever is left after the program name is an
  // error.
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // SkipWithError only marks the one benchmark and the others go on, so the exit code has to come
  // from this flag.
  if (gFailed) {
    std::fprintf(stderr, "kp2_stage_bench: FAILED: a stage gave a wrong result\n");
    return 1;
  }
  return 0;
}
