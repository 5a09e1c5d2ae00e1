// The figures of a comparison run and their presentation: a table per file,
// totals per corpus folder and over all files, ratios of the kpak2 figures to
// the baseline's, CSV and a size-versus-speed plot.
#ifndef KP2_BENCH_COMPARE_REPORT_H
#define KP2_BENCH_COMPARE_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compare_tools.h"

namespace kpbench {

struct CodecFigures {
  bool measured = false;
  std::int64_t compressed = 0;
  double cSeconds = 0;  // median of the timed runs (sum of medians in totals)
  double dSeconds = 0;
  long cRssKiB = 0;  // largest peak over the runs (and files, in totals)
  long dRssKiB = 0;
};

struct FileFigures {
  std::string label;
  std::string group;
  std::int64_t bytes = 0;
  int files = 1;
  bool total = false;
  std::vector<CodecFigures> codecs;  // parallel to the codec list
};

// Sizes and times added up, memory the largest, over files whose group is
// `group` (all files when empty).
FileFigures totalOf(const std::vector<FileFigures> &files, const std::string &group,
                    const std::string &label, std::size_t codecCount);

// The table of one file or total.
void printFigures(std::FILE *out, const std::vector<Codec> &codecs, const FileFigures &f);

// The table of one file or total against a baseline build: each kpak2 speed
// now, the baseline build's, and their ratio (above 1: now is faster).
void printBaselineFigures(std::FILE *out, const std::vector<Codec> &codecs, const FileFigures &f);

// Writes every file and total as CSV rows. Returns false if it cannot write.
bool writeCsv(const std::string &path, const std::vector<Codec> &codecs,
              const std::vector<FileFigures> &rows);

// Plots bits per byte against compression and decompression speed of the
// overall total with gnuplot, into png; the script and data go to workDir.
// Returns false with *error set when gnuplot is missing or fails.
bool writePlot(const std::string &png, const std::string &workDir, const std::vector<Codec> &codecs,
               const FileFigures &total, std::string *error);

}  // namespace kpbench

#endif  // KP2_BENCH_COMPARE_REPORT_H
