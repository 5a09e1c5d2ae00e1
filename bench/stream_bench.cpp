// kp2_stream_bench: compressed size, compression and decompression throughput
// and memory of the library, through its stream interface, for every file
// named on the command line and every block size asked for. Each timed run is
// checked: compression must reproduce the reference stream byte for byte and
// decompression must give back the input; any mismatch fails the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input_files.h"
#include "stats.h"
#include "stream_measure.h"

using namespace kpbench;

namespace {

// Defaults hold until an option replaces them; digits run in the order given, for each file.
struct Options {
  std::vector<int> digits{1, 9};
  RunSettings settings;
  bool small = true;
  bool csv = false;
  std::vector<std::string> inputs;
};

void usage() {
  std::fprintf(stderr,
               "usage: kp2_stream_bench [options] FILE|DIR...\n"
               "  -b DIGITS   block sizes, e.g. 9, 1,9 or 1-9 (default 1,9)\n"
               "  -r RUNS     timed runs after one warm-up run (default 5)\n"
               "  -w BYTES    input and output window per call (default 1048576)\n"
               "  -W FACTOR   work factor 0..250 (default 0, the library's default)\n"
               "  -S          skip small-mode decompression\n"
               "  --csv       print CSV instead of the table\n"
               "A directory stands for the data files below it.\n");
}

// Turns a list such as "1,4-6" into 1, 4, 5, 6. The list is cleared first, so -b replaces the
// default digits instead of adding to them. After a false return it may be partly filled and must
// not be used.
bool parseDigits(const std::string &text, std::vector<int> *digits) {
  digits->clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    int lo = 0, hi = 0;
    // The range form has to be tried first: "%d" alone also matches "1-9" and would take just the
    // 1.
    if (std::sscanf(item.c_str(), "%d-%d", &lo, &hi) == 2) {
    } else if (std::sscanf(item.c_str(), "%d", &lo) == 1) {
      hi = lo;
    } else {
      return false;
    }
    // Rejects digits outside 1 to 9 and backward ranges such as "9-1", which would otherwise add
    // nothing without a word.
    if (lo < 1 || hi > 9 || lo > hi) return false;
    for (int d = lo; d <= hi; d++) digits->push_back(d);
    // Steps over the comma. In "1,,9" the next item is empty, matches neither form and fails the
    // whole list.
    pos = end + 1;
  }
  return !digits->empty();
}

// False means that main should print the usage text and stop; this covers bad values and no
// inputs, but also a plain request for help.
bool parseOptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kp2_stream_bench: %s needs a value\n", name);
        return nullptr;
      }
      // Moving i on here keeps the outer loop from reading the value as an option or a file name.
      return argv[++i];
    };
    if (a == "-b") {
      const char *v = value("-b");
      if (v == nullptr || !parseDigits(v, &o->digits)) return false;
    } else if (a == "-r") {
      const char *v = value("-r");
      if (v == nullptr) return false;
      o->settings.runs = std::atoi(v);
      // Each timed run takes one slot of Measurement::seconds, which has kMaxRuns places, so 100
      // is the largest count accepted. Text that is not a number reads as 0 and fails the lower
      // bound.
      if (o->settings.runs < 1 || o->settings.runs >= kMaxRuns) return false;
    } else if (a == "-w") {
      const char *v = value("-w");
      if (v == nullptr) return false;
      long long w = std::atoll(v);
      // The codec hands windows to the library as unsigned int counts, and the limit of 2^30 keeps
      // them in range.
      if (w < 1 || w > (1ll << 30)) return false;
      o->settings.window = std::size_t(w);
    } else if (a == "-W") {
      const char *v = value("-W");
      if (v == nullptr) return false;
      o->settings.workFactor = std::atoi(v);
      if (o->settings.workFactor < 0 || o->settings.workFactor > 250) return false;
    } else if (a == "-S") {
      o->small = false;
    } else if (a == "--csv") {
      o->csv = true;
    } else if (a == "-h" || a == "--help") {
      return false;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kp2_stream_bench: unknown option %s\n", a.c_str());
      return false;
    } else {
      o->inputs.push_back(a);
    }
  }
  return !o->inputs.empty();
}

// One line of output, for a file or for a total. The prefixes c, d and s stand for compression,
// fast decompression and small-mode decompression; the s fields stay 0 when small mode is skipped.
struct Row {
  std::string label;
  int digit = 0;
  double bytes = 0;
  double compressed = 0;
  double cSeconds = 0, dSeconds = 0, sSeconds = 0;
  double cLib = 0, dLib = 0, sLib = 0;     // bytes
  double cRss = 0, dRss = 0, sRss = 0;     // peak KiB
  double cGrow = 0, dGrow = 0, sGrow = 0;  // KiB above the buffers
};

// Sizes and times add up, while memory takes the largest value, because the runs do not hold their
// memory together. Rates are worked out later from the sums: 10 MB in 1 s and 30 MB in 1 s give 40
// MB in 2 s, or 20 MB/s. The label and digit of the sum are left alone.
void addTo(Row *sum, const Row &r) {
  sum->bytes += r.bytes;
  sum->compressed += r.compressed;
  sum->cSeconds += r.cSeconds;
  sum->dSeconds += r.dSeconds;
  sum->sSeconds += r.sSeconds;
  auto up = [](double *a, double b) {
    if (b > *a) *a = b;
  };
  up(&sum->cLib, r.cLib);
  up(&sum->dLib, r.dLib);
  up(&sum->sLib, r.sLib);
  up(&sum->cRss, r.cRss);
  up(&sum->dRss, r.dRss);
  up(&sum->sRss, r.sRss);
  up(&sum->cGrow, r.cGrow);
  up(&sum->dGrow, r.dGrow);
  up(&sum->sGrow, r.sGrow);
}

// 1000 bytes compressed to 250 give 2 bits per byte; an empty file gives 0 instead of a division
// by zero.
double bitsPerByte(const Row &r) {
  return r.bytes > 0 ? 8.0 * r.compressed / r.bytes : 0.0;
}

double mb(double bytes) {
  return bytes / 1e6;
}

// Brings KiB to the decimal MB of the other columns: 1000 KiB print as 1.02.
double mbKiB(double kib) {
  return kib * 1024.0 / 1e6;
}

// The widths and the order of the optional columns must stay in step with printRow, or the
// headings drift off their values.
void printHeader(bool small) {
  std::printf("%-26s %1s %11s %11s %6s %8s %8s", "file", "d", "bytes", "compressed", "bpb",
              "C MB/s", "D MB/s");
  if (small) std::printf(" %8s", "Ds MB/s");
  std::printf(" %7s %7s", "libC MB", "libD MB");
  if (small) std::printf(" %7s", "libDs");
  std::printf(" %7s %7s", "RSS+C", "RSS+D");
  if (small) std::printf(" %7s", "RSS+Ds");
  std::printf("\n");
}

// The RSS columns show growth above the buffers; the absolute peaks appear in the CSV form alone.
void printRow(const Row &r, bool small) {
  std::printf("%-26s %1d %11.0f %11.0f %6.3f %8.2f %8.2f", r.label.c_str(), r.digit, r.bytes,
              r.compressed, bitsPerByte(r), megabytesPerSecond(r.bytes, r.cSeconds),
              megabytesPerSecond(r.bytes, r.dSeconds));
  if (small) std::printf(" %8.2f", megabytesPerSecond(r.bytes, r.sSeconds));
  std::printf(" %7.2f %7.2f", mb(r.cLib), mb(r.dLib));
  if (small) std::printf(" %7.2f", mb(r.sLib));
  std::printf(" %7.2f %7.2f", mbKiB(r.cGrow), mbKiB(r.dGrow));
  if (small) std::printf(" %7.2f", mbKiB(r.sGrow));
  std::printf("\n");
  // A long benchmark shows each row as soon as it is measured, even when the output goes to a pipe
  // or a file.
  std::fflush(stdout);
}

void printCsvHeader() {
  std::printf(
      "file,digit,bytes,compressed,bits_per_byte,compress_s,decompress_s,small_decompress_s,"
      "compress_MBps,decompress_MBps,small_decompress_MBps,lib_compress_peak_bytes,"
      "lib_decompress_peak_bytes,lib_small_peak_bytes,rss_compress_peak_KiB,"
      "rss_decompress_peak_KiB,rss_small_peak_KiB,rss_compress_growth_KiB,"
      "rss_decompress_growth_KiB,rss_small_growth_KiB\n");
}

// The arguments must follow the order of the names in printCsvHeader. Small-mode fields are
// printed as zeros when that mode is off, so the number of columns does not change.
void printCsvRow(const Row &r) {
  std::printf(
      "%s,%d,%.0f,%.0f,%.4f,%.6f,%.6f,%.6f,%.3f,%.3f,%.3f,%.0f,%.0f,%.0f,%.0f,%.0f,%.0f,"
      "%.0f,%.0f,%.0f\n",
      r.label.c_str(), r.digit, r.bytes, r.compressed, bitsPerByte(r), r.cSeconds, r.dSeconds,
      r.sSeconds, megabytesPerSecond(r.bytes, r.cSeconds), megabytesPerSecond(r.bytes, r.dSeconds),
      megabytesPerSecond(r.bytes, r.sSeconds), r.cLib, r.dLib, r.sLib, r.cRss, r.dRss, r.sRss,
      r.cGrow, r.dGrow, r.sGrow);
  std::fflush(stdout);
}

// The first m.runs entries alone hold times; the rest of the array would pull the median down.
double medianOf(const Measurement &m) {
  return median(std::vector<double>(m.seconds, m.seconds + m.runs));
}

bool check(const Measurement &m, const std::string &what) {
  if (m.ok) return true;
  std::fprintf(stderr, "kp2_stream_bench: %s: %s\n", what.c_str(), m.message);
  return false;
}

}  // namespace

// Exit status 2 means bad options or inputs that could not be expanded, 1 an unreadable file or a
// failed measurement, and 0 that every round trip matched.
int main(int argc, char **argv) {
  Options o;
  if (!parseOptions(argc, argv, &o)) {
    usage();
    return 2;
  }
  std::vector<InputFile> files;
  std::string error;
  if (!expandInputs(o.inputs, &files, &error)) {
    std::fprintf(stderr, "kp2_stream_bench: %s\n", error.c_str());
    return 2;
  }

  if (o.csv) {
    printCsvHeader();
  } else {
    std::printf("# %d timed runs after a warm-up, medians; MB = 10^6 bytes; window %zu bytes\n",
                o.settings.runs, o.settings.window);
    printHeader(o.small);
  }

  // Totals per digit, per group and over everything, in the order first seen.
  std::map<int, std::vector<std::pair<std::string, Row>>> totals;
  // Finds the total by name or appends a zeroed one. A later append to the same list can move its
  // rows, so the returned reference must be used before the next call.
  auto totalFor = [&](int digit, const std::string &name) -> Row & {
    auto &list = totals[digit];
    for (auto &entry : list)
      if (entry.first == name) return entry.second;
    list.push_back({name, Row{}});
    list.back().second.label = name;
    list.back().second.digit = digit;
    return list.back().second;
  };

  bool allOk = true;
  for (const InputFile &f : files) {
    std::vector<char> data;
    if (!readWholeFile(f.path, &data, &error)) {
      std::fprintf(stderr, "kp2_stream_bench: %s\n", error.c_str());
      return 1;
    }
    for (int digit : o.digits) {
      // A copy for each digit, so the block size set here does not leak into the shared options.
      RunSettings s = o.settings;
      s.blockSize100k = digit;
      std::string what = f.label + " at digit " + std::to_string(digit);
      std::vector<char> reference;
      if (!referenceCompress(data, s, &reference, &error)) {
        std::fprintf(stderr, "kp2_stream_bench: %s: %s\n", what.c_str(), error.c_str());
        // One failed combination does not stop the others; it is remembered for the exit status.
        allOk = false;
        continue;
      }
      Measurement c = measureCompression(data, reference, s);
      Measurement d = measureDecompression(data, reference, 0, s);
      Measurement sm{};
      if (o.small) sm = measureDecompression(data, reference, 1, s);
      bool ok = check(c, what + ", compression");
      // check stands on the left of && so that it still runs, and prints its message, after an
      // earlier direction has failed.
      ok = check(d, what + ", decompression") && ok;
      if (o.small) ok = check(sm, what + ", small-mode decompression") && ok;
      // A failed combination gives no row and enters no total, so the totals cover verified
      // results alone.
      if (!ok) {
        allOk = false;
        continue;
      }
      Row r;
      r.label = f.label;
      r.digit = digit;
      r.bytes = double(data.size());
      r.compressed = double(reference.size());
      r.cSeconds = medianOf(c);
      r.dSeconds = medianOf(d);
      r.cLib = double(c.libPeakBytes);
      r.dLib = double(d.libPeakBytes);
      r.cRss = double(c.rssPeakKiB);
      r.dRss = double(d.rssPeakKiB);
      // The base was taken with the buffers already in place, so the difference leaves them out.
      r.cGrow = double(c.rssPeakKiB - c.rssBaseKiB);
      r.dGrow = double(d.rssPeakKiB - d.rssBaseKiB);
      if (o.small) {
        r.sSeconds = medianOf(sm);
        r.sLib = double(sm.libPeakBytes);
        r.sRss = double(sm.rssPeakKiB);
        r.sGrow = double(sm.rssPeakKiB - sm.rssBaseKiB);
      }
      if (o.csv)
        printCsvRow(r);
      else
        printRow(r, o.small);
      // Every row counts twice, once for its group and once for all files, always under its own
      // digit.
      addTo(&totalFor(digit, "total " + f.group), r);
      addTo(&totalFor(digit, "total (all files)"), r);
    }
  }

  if (!o.csv)
    std::printf("\n# totals: sizes summed, MB/s = bytes / summed median times, memory = largest\n");
  // The map walks the digits in ascending order, whatever order -b gave.
  for (auto &[digit, list] : totals) {
    // The overall total goes last.
    std::vector<std::pair<std::string, Row>> ordered;
    for (auto &e : list)
      if (e.first != "total (all files)") ordered.push_back(e);
    for (auto &e : list)
      if (e.first == "total (all files)") ordered.push_back(e);
    for (auto &e : ordered) {
      if (o.csv)
        printCsvRow(e.second);
      else
        printRow(e.second, o.small);
    }
  }

  // Rows of failed combinations are absent above, so the failure is repeated here where it will be
  // seen last.
  if (!allOk) {
    std::fprintf(stderr, "kp2_stream_bench: FAILED: at least one round trip was wrong\n");
    return 1;
  }
  return 0;
}
