/*
 * Builds the codec list of a thread-scaling run and prints the table of its figures. scalingCodecs
 * fills two parallel vectors, the command lines and the thread count each was made for, and
 * printScaling reads both by the same index as the figures in f.codecs, so the three must keep one
 * order. Rows are related only through their names: the part before " @" ties a row to its
 * one-thread run, and the same part with " limit" added ties it to the row of simultaneous
 * one-thread processes.
 */
#include "compare_scaling.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "command_runner.h"
#include "stats.h"

namespace kpbench {

namespace {

// Counts the processors this process may run on, which can be fewer than the machine has: under an
// affinity mask of 4 it gives 4. A failed query counts as 1, so callers get at least one.
int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// An empty list admits every program. No name is exempt here; kpak2 is looked up without asking.
bool wanted(const std::vector<std::string> &only, const std::string &program) {
  return only.empty() || std::find(only.begin(), only.end(), program) != only.end();
}

std::string countLabel(int n) {
  return n == 0 ? "all" : std::to_string(n);
}

// Names the row of as many one-thread processes as processors at once.
const char kLimitSuffix[] = " limit";

// The part of a codec's name that names the tool, without the thread count.
std::string toolOf(const std::string &name) {
  // Without " @" find gives npos and substr keeps the whole name. "kpak2 -9 @4" becomes "kpak2
  // -9", and "kpak2 -9 limit @16" becomes "kpak2 -9 limit".
  return name.substr(0, name.find(" @"));
}

}  // namespace

bool parseThreadList(const std::string &s, std::vector<int> *threads) {
  threads->clear();
  std::size_t pos = 0;
  // The bound includes the end of the string so that an empty last item is still seen and refused:
  // "1," reaches pos 2 with size 2. After a last real item, end + 1 lies beyond the size and the
  // loop stops.
  while (pos <= s.size()) {
    std::size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    char *stop = nullptr;
    long n = std::strtol(item.c_str(), &stop, 10);
    // A number too large for long comes back from strtol as LONG_MAX and fails the upper bound.
    // Counts parsed before the bad item stay in *threads.
    if (item.empty() || *stop != '\0' || n < 0 || n > 1024) return false;
    threads->push_back(int(n));
    pos = end + 1;
  }
  return !threads->empty();
}

// Every program is looked up before the outputs are cleared, so a false return leaves *codecs and
// *codecThreads as they were.
bool scalingCodecs(const std::string &kpak2, const std::vector<int> &threads,
                   const std::vector<std::string> &only, std::vector<Codec> *codecs,
                   std::vector<int> *codecThreads, std::string *error) {
  std::string k, pigz, xz, zs;
  if (!findProgram(kpak2, &k)) {
    *error = kpak2 + ": kpak2 not found or not executable (build it first)";
    return false;
  }
  struct Need {
    const char *program;
    const char *package;
    std::string *found;
  };
  for (Need n :
       {Need{"pigz", "pigz", &pigz}, Need{"xz", "xz-utils", &xz}, Need{"zstd", "zstd", &zs}}) {
    // A tool that is not wanted keeps an empty path, which the loops below test to leave out its
    // rows.
    if (wanted(only, n.program) && !findProgram(n.program, n.found)) {
      *error = std::string(n.program) + " not found (Debian package " + n.package + ")";
      return false;
    }
  }
  codecs->clear();
  codecThreads->clear();
  // Taken once, so that the limit rows and the other tools' count of 0 use the same number.
  const int all = processorsAvailable();
  auto add = [&](const std::string &tool, std::vector<std::string> c, std::vector<std::string> d,
                 const std::string &suffix, bool ours, int n) {
    // Both vectors grow together here, which keeps them parallel. The braces follow the field
    // order of Codec; sameAs and copies keep their defaults of -1 and 1.
    codecs->push_back({tool + " @" + countLabel(n), c, d, suffix, -1, ours, false});
    codecThreads->push_back(n);
  };
  for (const char *level : {"-9", "-1"}) {
    for (int n : threads) {
      // A count of 0 goes to kpak2 unchanged, while the other tools get the processor count in its
      // place.
      std::string t = "--threads=" + std::to_string(n);
      add(std::string("kpak2 ") + level, {k, "-c", level, t}, {k, "-d", "-c", t}, ".kp2", true, n);
    }
    // The limit of the machine with today's one-thread engines: as many
    // one-thread processes as processors, at once, each on the whole file.
    std::string one = "--threads=1";
    add(std::string("kpak2 ") + level + kLimitSuffix, {k, "-c", level, one}, {k, "-d", "-c", one},
        ".kp2", true, all);
    // Must directly follow the add above, since back() is the row just appended. add itself leaves
    // copies at 1.
    codecs->back().copies = all;
  }
  for (int n : threads) {
    std::string p = std::to_string(n == 0 ? all : n);
    if (!pigz.empty())
      add("pigz -9", {pigz, "-c", "-9", "-p", p}, {pigz, "-d", "-c", "-p", p}, ".gz", false, n);
  }
  for (int n : threads) {
    std::string p = "-T" + std::to_string(n == 0 ? all : n);
    if (!xz.empty()) add("xz -6", {xz, "-c", "-6", p}, {xz, "-d", "-c", p}, ".xz", false, n);
  }
  for (const char *level : {"-19", "-3"})
    for (int n : threads) {
      std::string p = "-T" + std::to_string(n == 0 ? all : n);
      if (!zs.empty())
        add(std::string("zstd ") + level, {zs, "-q", "-c", level, p}, {zs, "-q", "-d", "-c", p},
            ".zst", false, n);
    }
  return true;
}

void printScaling(std::FILE *out, const std::vector<Codec> &codecs,
                  const std::vector<int> &codecThreads, const FileFigures &f) {
  std::fprintf(out, "\n%s (%lld bytes)\n", f.label.c_str(), static_cast<long long>(f.bytes));
  std::fprintf(out, "%-18s %5s %8s %6s %9s %6s %7s %9s %6s %7s %9s\n", "tool", "N", "size", "bpb",
               "C MB/s", "C x1", "C /lim", "D MB/s", "D x1", "D /lim", "RSS C/D");
  for (std::size_t i = 0; i < codecs.size(); i++) {
    const CodecFigures &c = f.codecs[i];
    // Rows without figures are left out, which also avoids ratios of zero times.
    if (!c.measured) continue;
    // The same tool's one-thread run, if it was measured.
    // ... and the limit row of the same settings.
    const CodecFigures *one = nullptr;
    const CodecFigures *limit = nullptr;
    for (std::size_t j = 0; j < codecs.size(); j++) {
      // The copies test keeps limit rows from serving as the one-thread run. A limit row finds no
      // partner on a machine with several processors and shows "-" under x1.
      if (codecThreads[j] == 1 && codecs[j].copies == 1 &&
          toolOf(codecs[j].name) == toolOf(codecs[i].name))
        one = &f.codecs[j];
      // Only rows of a single process look for a limit; "kpak2 -9" matches "kpak2 -9 limit". The
      // other tools have no such row and show "-".
      if (codecs[i].copies == 1 && toolOf(codecs[j].name) == toolOf(codecs[i].name) + kLimitSuffix)
        limit = &f.codecs[j];
    }
    double cSpeed = megabytesPerSecond(double(f.bytes), c.cSeconds);
    double dSpeed = megabytesPerSecond(double(f.bytes), c.dSeconds);
    char cUp[16] = "-", dUp[16] = "-";
    // Both times must be above zero before either is used as a divisor. The speed-up is the
    // one-thread time over this one: 8 s against 2 s prints 4.00.
    if (one != nullptr && c.cSeconds > 0 && c.dSeconds > 0) {
      std::snprintf(cUp, sizeof cUp, "%.2f", one->cSeconds / c.cSeconds);
      std::snprintf(dUp, sizeof dUp, "%.2f", one->dSeconds / c.dSeconds);
    }
    char cLim[16] = "-", dLim[16] = "-";
    if (limit != nullptr && c.cSeconds > 0 && c.dSeconds > 0) {
      // The limit's seconds are already per file, so they compare directly: 16 copies in 32 s
      // count as 2 s, and a run of 2.5 s prints 0.80.
      std::snprintf(cLim, sizeof cLim, "%.2f", limit->cSeconds / c.cSeconds);
      std::snprintf(dLim, sizeof dLim, "%.2f", limit->dSeconds / c.dSeconds);
    }
    // A limit row shows, for example, "16x1" in the N column.
    std::string count = codecs[i].copies > 1 ? std::to_string(codecs[i].copies) + "x1"
                                             : countLabel(codecThreads[i]);
    char rss[48];
    // The division drops the fraction, so a peak below 1024 KiB prints as 0.
    std::snprintf(rss, sizeof rss, "%ld/%ld", c.cRssKiB / 1024, c.dRssKiB / 1024);
    std::fprintf(out, "%-18s %5s %8.2f %6.3f %9.1f %6s %7s %9.1f %6s %7s %9s\n",
                 toolOf(codecs[i].name).c_str(), count.c_str(), double(c.compressed) / 1e6,
                 8.0 * double(c.compressed) / double(f.bytes), cSpeed, cUp, cLim, dSpeed, dUp, dLim,
                 rss);
  }
  std::fprintf(out,
               "# size in MB; C x1, D x1: speed-up over the same tool at N = 1; RSS in MiB\n"
               "# limit, Px1: P one-thread processes at once, each on the whole input, MB/s of "
               "them all\n# C /lim, D /lim: this speed over the limit's of the same digit\n");
}

}  // namespace kpbench
