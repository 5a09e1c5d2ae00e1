/*
 * Turns measured figures into text tables, CSV rows and a gnuplot chart. The codec table and the
 * codecs vector of each FileFigures run in parallel, so one index selects a tool in both. totalOf
 * builds sums in the same form as a single file's figures, which lets the printing and CSV code
 * treat totals as further rows. Speeds and ratios are derived on output from the stored bytes,
 * seconds and KiB.
 */
#include "compare_report.h"

#include <algorithm>
#include <fstream>

#include "command_runner.h"
#include "stats.h"

namespace kpbench {

namespace {

// For example, 250 compressed bytes from 1000 give 2.0 bits per byte. An empty input gives 0
// rather than a division by zero.
double bitsPerByte(std::int64_t compressed, std::int64_t bytes) {
  return bytes > 0 ? 8.0 * double(compressed) / double(bytes) : 0.0;
}

// Converts KiB to units of 10^6 bytes, matching the MB of the speed columns: 1000 KiB is 1.024 MB.
double rssMB(long kib) {
  return double(kib) * 1024.0 / 1e6;
}

// A zero divisor gives 0, which in the tables means that no ratio could be formed.
double ratio(double a, double b) {
  return b > 0 ? a / b : 0.0;
}

// Finds the codec that the gzip -9 ratio columns divide by, or -1 if the table has none. The
// baseline build of kpak2 is a different matter: printBaselineFigures finds it through sameAs.
int baselineIndex(const std::vector<Codec> &codecs) {
  for (std::size_t i = 0; i < codecs.size(); i++)
    if (codecs[i].baseline) return int(i);
  return -1;
}

}  // namespace

// Adds up sizes and times and keeps the largest memory figure. Speeds printed from a total are
// therefore total bytes over total time: 10 MB in 1 s and 10 MB in 4 s give 20 / 5 = 4 MB/s, not
// the mean of 10 and 2.5. Each file needs at least codecCount entries.
FileFigures totalOf(const std::vector<FileFigures> &files, const std::string &group,
                    const std::string &label, std::size_t codecCount) {
  FileFigures t;
  t.label = label;
  t.group = group;
  // Counted up in the loop, so it has to start from zero.
  t.files = 0;
  t.total = true;
  t.codecs.resize(codecCount);
  for (const FileFigures &f : files) {
    if (!group.empty() && f.group != group) continue;
    t.files++;
    t.bytes += f.bytes;
    for (std::size_t i = 0; i < codecCount; i++) {
      const CodecFigures &c = f.codecs[i];
      CodecFigures &s = t.codecs[i];
      if (!c.measured) continue;
      s.measured = true;
      s.compressed += c.compressed;
      s.cSeconds += c.cSeconds;
      s.dSeconds += c.dSeconds;
      s.cRssKiB = std::max(s.cRssKiB, c.cRssKiB);
      s.dRssKiB = std::max(s.dRssKiB, c.dRssKiB);
    }
  }
  return t;
}

void printFigures(std::FILE *out, const std::vector<Codec> &codecs, const FileFigures &f) {
  if (!f.total)
    std::fprintf(out, "\n%s (%lld bytes)\n", f.label.c_str(), (long long)f.bytes);
  else
    std::fprintf(out, "\n%s (%d files, %lld bytes)\n", f.label.c_str(), f.files,
                 (long long)f.bytes);
  std::fprintf(out, "  %-12s %11s %6s %8s %8s %7s %7s | %-27s\n", "tool", "compressed", "bpb",
               "C MB/s", "D MB/s", "C RSS", "D RSS", "ratio to gzip -9:");
  std::fprintf(out, "  %-12s %11s %6s %8s %8s %7s %7s | %5s %5s %5s %5s %5s\n", "", "bytes", "", "",
               "", "MB", "MB", "size", "C", "D", "CRSS", "DRSS");
  int base = baselineIndex(codecs);
  // g stays null without a measured gzip row, and the ratio columns are then left blank.
  const CodecFigures *g =
      base >= 0 && f.codecs[std::size_t(base)].measured ? &f.codecs[std::size_t(base)] : nullptr;
  double bytes = double(f.bytes);
  for (std::size_t i = 0; i < codecs.size(); i++) {
    const Codec &codec = codecs[i];
    const CodecFigures &c = f.codecs[i];
    if (!c.measured) continue;
    // Decode-only codecs print a dash in the compression columns, which keeps the later columns in
    // place.
    bool decodeOnly = codec.compress.empty();
    std::fprintf(out, "  %-12s %11lld %6.3f", codec.name.c_str(), (long long)c.compressed,
                 bitsPerByte(c.compressed, f.bytes));
    if (decodeOnly)
      std::fprintf(out, " %8s", "-");
    else
      std::fprintf(out, " %8.2f", megabytesPerSecond(bytes, c.cSeconds));
    std::fprintf(out, " %8.2f", megabytesPerSecond(bytes, c.dSeconds));
    if (decodeOnly)
      std::fprintf(out, " %7s", "-");
    else
      std::fprintf(out, " %7.2f", rssMB(c.cRssKiB));
    std::fprintf(out, " %7.2f |", rssMB(c.dRssKiB));
    if (codec.ours && g != nullptr) {
      std::fprintf(out, " %5.2f", ratio(double(c.compressed), double(g->compressed)));
      if (decodeOnly)
        std::fprintf(out, " %5s", "-");
      else
        std::fprintf(out, " %5.2f", ratio(g->cSeconds, c.cSeconds));
      std::fprintf(out, " %5.2f", ratio(g->dSeconds, c.dSeconds));
      if (decodeOnly)
        std::fprintf(out, " %5s", "-");
      else
        std::fprintf(out, " %5.2f", ratio(double(c.cRssKiB), double(g->cRssKiB)));
      std::fprintf(out, " %5.2f", ratio(double(c.dRssKiB), double(g->dRssKiB)));
    }
    std::fprintf(out, "\n");
  }
  // Lets the table of a finished file appear before the next file's long measurement starts.
  std::fflush(out);
}

void printBaselineFigures(std::FILE *out, const std::vector<Codec> &codecs, const FileFigures &f) {
  std::fprintf(out, "  %-20s %10s %10s %7s\n", "against the baseline", "now MB/s", "base MB/s",
               "ratio");
  double bytes = double(f.bytes);
  for (std::size_t i = 0; i < codecs.size(); i++) {
    // Codec i is the baseline build's entry and sameAs points to its current counterpart; entries
    // without a counterpart are passed over.
    if (codecs[i].sameAs < 0) continue;
    const CodecFigures &b = f.codecs[i];
    const CodecFigures &c = f.codecs[std::size_t(codecs[i].sameAs)];
    if (!b.measured || !c.measured) continue;
    const std::string &name = codecs[std::size_t(codecs[i].sameAs)].name;
    if (!codecs[i].compress.empty())
      std::fprintf(out, "  %-20s %10.2f %10.2f %7.3f\n", (name + "  C").c_str(),
                   megabytesPerSecond(bytes, c.cSeconds), megabytesPerSecond(bytes, b.cSeconds),
                   ratio(b.cSeconds, c.cSeconds));
    // The ratio is baseline time over current time: 1.1 s before and 1.0 s now gives 1.100, so
    // above 1 the current build is faster.
    std::fprintf(out, "  %-20s %10.2f %10.2f %7.3f\n", (name + "  D").c_str(),
                 megabytesPerSecond(bytes, c.dSeconds), megabytesPerSecond(bytes, b.dSeconds),
                 ratio(b.dSeconds, c.dSeconds));
  }
  std::fflush(out);
}

bool writeCsv(const std::string &path, const std::vector<Codec> &codecs,
              const std::vector<FileFigures> &rows) {
  std::ofstream out(path);
  if (!out) return false;
  out << "file,group,files,bytes,tool,compressed,bits_per_byte,compress_s,decompress_s,"
         "compress_MBps,decompress_MBps,compress_rss_KiB,decompress_rss_KiB,"
         "size_vs_gzip9,compress_speed_vs_gzip9,decompress_speed_vs_gzip9,"
         "compress_rss_vs_gzip9,decompress_rss_vs_gzip9\n";
  int base = baselineIndex(codecs);
  for (const FileFigures &f : rows) {
    const CodecFigures *g = base >= 0 ? &f.codecs[std::size_t(base)] : nullptr;
    for (std::size_t i = 0; i < codecs.size(); i++) {
      const CodecFigures &c = f.codecs[i];
      if (!c.measured) continue;
      bool decodeOnly = codecs[i].compress.empty();
      char line[512];
      std::snprintf(line, sizeof line, "%s,%s,%d,%lld,%s,%lld,%.4f,", f.label.c_str(),
                    f.group.c_str(), f.files, (long long)f.bytes, codecs[i].name.c_str(),
                    (long long)c.compressed, bitsPerByte(c.compressed, f.bytes));
      out << line;
      // An empty field still needs its comma, or the later values would shift into the wrong
      // columns.
      if (decodeOnly)
        out << ",";
      else
        out << c.cSeconds << ",";
      out << c.dSeconds << ",";
      if (decodeOnly)
        out << ",";
      else
        out << megabytesPerSecond(double(f.bytes), c.cSeconds) << ",";
      out << megabytesPerSecond(double(f.bytes), c.dSeconds) << ",";
      if (decodeOnly)
        out << ",";
      else
        out << c.cRssKiB << ",";
      out << c.dRssKiB << ",";
      if (g != nullptr && g->measured) {
        out << ratio(double(c.compressed), double(g->compressed)) << ",";
        if (!decodeOnly) out << ratio(g->cSeconds, c.cSeconds);
        out << "," << ratio(g->dSeconds, c.dSeconds) << ",";
        if (!decodeOnly) out << ratio(double(c.cRssKiB), double(g->cRssKiB));
        out << "," << ratio(double(c.dRssKiB), double(g->dRssKiB));
      } else {
        // Four commas separate the five empty ratio fields, the same number as in the branch
        // above.
        out << ",,,,";
      }
      out << "\n";
    }
  }
  return bool(out);
}

bool writePlot(const std::string &png, const std::string &workDir, const std::vector<Codec> &codecs,
               const FileFigures &total, std::string *error) {
  std::string gnuplot;
  if (!findProgram("gnuplot", &gnuplot)) {
    *error = "gnuplot not found: no plot written";
    return false;
  }
  std::string data = workDir + "/plot.dat";
  std::string script = workDir + "/plot.gp";
  {
    // The inner block closes both streams at its end, so the data and the script are fully written
    // out before gnuplot opens them.
    std::ofstream d(data);
    for (std::size_t i = 0; i < codecs.size(); i++) {
      const CodecFigures &c = total.codecs[i];
      if (!c.measured) continue;
      double bytes = double(total.bytes);
      // The 0 marks a codec without compression. The script turns it into 1/0, which gnuplot
      // treats as undefined and leaves out; a logarithmic axis could not show 0 anyway.
      double cs = codecs[i].compress.empty() ? 0.0 : megabytesPerSecond(bytes, c.cSeconds);
      // The columns are the quoted name, bits per byte, compression speed and decompression speed,
      // which the script addresses as 1 to 4.
      d << '"' << codecs[i].name << "\" " << bitsPerByte(c.compressed, total.bytes) << " " << cs
        << " " << megabytesPerSecond(bytes, c.dSeconds) << "\n";
    }
    std::ofstream g(script);
    // Two plots stand side by side, each drawing the points and then the names as labels; the
    // empty file name in a plot command repeats the data file before it.
    g << "set terminal pngcairo size 1000,500\n"
      << "set output '" << png << "'\n"
      << "set multiplot layout 1,2 title '" << total.label << ": size against speed'\n"
      << "set xlabel 'bits per byte (lower is better)'\n"
      << "set logscale y\nset grid\nunset key\n"
      << "set ylabel 'compression MB/s'\n"
      << "plot '" << data << "' using 2:($3>0?$3:1/0) with points pt 7 ps 1.5, "
      << "'' using 2:($3>0?$3:1/0):1 with labels offset 0,1\n"
      << "set ylabel 'decompression MB/s'\n"
      << "plot '" << data << "' using 2:4 with points pt 7 ps 1.5, "
      << "'' using 2:4:1 with labels offset 0,1\n"
      << "unset multiplot\n";
  }
  CommandResult r = runCommand({gnuplot, script}, workDir + "/plot.out", workDir + "/plot.err", {});
  // A gnuplot ended by a signal fails here as well, since exitStatus is then still -1.
  if (!r.started || r.exitStatus != 0) {
    *error = "gnuplot failed";
    return false;
  }
  return true;
}

}  // namespace kpbench
