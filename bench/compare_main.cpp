// kp2_compare: kpak2 beside the compressors a user would otherwise pick, on
// every file of a corpus, in one run on one machine. For each file and tool it
// measures the compressed size, the wall time of compression and of
// decompression (median of the timed rounds after a warm-up round; the tools
// take turns within each round, in an order that rotates from round to round)
// and the peak resident memory of each direction. Every decompressed output is
// compared with the input; a difference, a failing tool or a compressed size
// that changes between rounds fails the run. All files go to a temporary
// directory, removed at the end. Run it through bench/compare.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "compare_report.h"
#include "compare_scaling.h"
#include "compare_tools.h"
#include "file_compare.h"
#include "input_files.h"
#include "stats.h"

using namespace kpbench;

namespace fs = std::filesystem;

namespace {

struct Options {
  std::string kpak2 = "kpak2";
  int runs = 5;
  std::vector<std::string> tools;
  std::string csv;
  std::string png;
  std::string defaultCorpus = "../shared/corpus";
  std::string baselineKpak2;  // a baseline build's kpak2, timed beside the current one
  std::string baselineName;
  bool toolsGiven = false;
  std::vector<std::string> inputs;
  std::vector<int> threads;  // non-empty: the thread-count comparison
};

void usage() {
  std::fprintf(stderr,
               "usage: kp2_compare [options] [FILE|DIR...]\n"
               "  --kpak2 PATH           the kpak2 program (default: kpak2 in PATH)\n"
               "  --runs N               timed rounds after the warm-up round (default 5)\n"
               "  --tools LIST           other tools beside kpak2 and gzip, from xz,zstd\n"
               "                         (default: all)\n"
               "  --csv FILE             also write the figures as CSV\n"
               "  --png FILE             also plot size against speed (needs gnuplot)\n"
               "  --default-corpus DIR   measured when no FILE or DIR is named\n"
               "                         (default ../shared/corpus)\n"
               "  --threads LIST         compare thread counts instead (e.g. 1,2,4,8,0;\n"
               "                         0: every processor): kpak2 -9 and -1, pigz -9,\n"
               "                         xz -6, zstd -19 and zstd -3 at each count, on the\n"
               "                         inputs as one tar file (default: the silesia\n"
               "                         folder of the default corpus)\n"
               "  --baseline-kpak2 PATH  also time this kpak2 (a baseline build) beside ours,\n"
               "                         its output checked byte for byte; other tools than\n"
               "                         gzip then run only when --tools names them\n"
               "  --baseline-name NAME   what the baseline is called in the output\n"
               "A directory stands for the data files below it.\n");
}

// Splits at commas and drops empty items, so "xz,,zstd," gives xz and zstd, and an empty string
// gives an empty list.
std::vector<std::string> splitList(const std::string &s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Fills *o from the command line. A false return makes main print the usage text and exit with 2;
// a request for help takes the same path as a wrong option.
bool parseOptions(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so that the loop does not
    // read the value as an option or input. It fails when the option is the last argument.
    auto value = [&](std::string *target) {
      if (i + 1 >= argc) return false;
      *target = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--kpak2") {
      if (!value(&o->kpak2)) return false;
    } else if (a == "--runs") {
      if (!value(&v)) return false;
      o->runs = std::atoi(v.c_str());
      // atoi gives 0 for text that does not start with a number, so the lower bound rejects that
      // as well.
      if (o->runs < 1 || o->runs > 100) return false;
    } else if (a == "--tools") {
      if (!value(&v)) return false;
      o->tools = splitList(v);
      o->toolsGiven = true;
    } else if (a == "--csv") {
      if (!value(&o->csv)) return false;
    } else if (a == "--png") {
      if (!value(&o->png)) return false;
    } else if (a == "--threads") {
      if (!value(&v) || !parseThreadList(v, &o->threads)) return false;
    } else if (a == "--baseline-kpak2") {
      if (!value(&o->baselineKpak2)) return false;
    } else if (a == "--baseline-name") {
      if (!value(&o->baselineName)) return false;
    } else if (a == "--default-corpus") {
      if (!value(&o->defaultCorpus)) return false;
    } else if (a == "-h" || a == "--help") {
      return false;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kp2_compare: unknown option %s\n", a.c_str());
      return false;
    } else {
      o->inputs.push_back(a);
    }
  }
  // The default depends on the mode, so it is chosen after the loop, when --threads and
  // --default-corpus have been seen in whatever order they came.
  if (o->inputs.empty())
    o->inputs.push_back(o->threads.empty() ? o->defaultCorpus : o->defaultCorpus + "/silesia");
  return true;
}

// The work directory, removed with everything in it when the run ends.
class WorkDir {
 public:
  bool create(std::string *error) {
    std::string templ = (fs::temp_directory_path() / "kp2-compare-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in a null byte.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      *error = "cannot create a temporary directory";
      return false;
    }
    path_ = name.data();
    return true;
  }
  ~WorkDir() {
    // path_ stays empty until create succeeds, so a failed or skipped create removes nothing.
    if (path_.empty()) return;
    // The error_code overload reports a failed removal through ec instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Shows a command without directories: "/usr/bin/xz -dc" becomes "xz -dc". The result is for
// headings and messages, not for running.
std::string joined(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) {
    if (!s.empty()) s += ' ';
    s += fs::path(a).filename().string() == a ? a : fs::path(a).filename().string();
  }
  return s;
}

// Returns up to 399 bytes from the start of the file, enough to quote a tool's error output, or an
// empty string when the file cannot be opened.
std::string firstLines(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "";
  char buf[400];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  return buf;
}

// Runs `copies` processes of one direction of one tool at once, each into a
// file of its own, and keeps the first output as outFile once every copy is
// found equal to it; the time becomes the time per copy.
bool runCopies(const std::vector<std::string> &argv, int copies, const std::string &outFile,
               const std::string &errFile, CommandResult *r, std::string *error) {
  std::vector<std::vector<std::string>> argvs(std::size_t(copies), argv);
  std::vector<std::string> outs;
  for (int k = 0; k < copies; k++) outs.push_back(outFile + "." + std::to_string(k));
  *r = runCommandsAtOnce(argvs, outs, errFile, toolEnvironment());
  // Turns elapsed time into time per copy: four copies that together take 2 s count as 0.5 s, so
  // the speed computed from one input's size is the joint throughput.
  r->seconds /= copies;
  std::error_code ec;
  bool same = true;
  for (int k = 1; k < copies; k++) {
    // Once a difference is found the comparison is skipped, but the loop goes on so that the extra
    // files are still removed.
    same = same && sameContents(outs[0], outs[std::size_t(k)]);
    fs::remove(outs[std::size_t(k)], ec);
    fs::remove(errFile + "." + std::to_string(k), ec);
  }
  // Puts copy 0 under the plain names, where the caller looks for the output and runTool for the
  // error text, just as after a single run.
  fs::rename(outs[0], outFile, ec);
  fs::rename(errFile + ".0", errFile, ec);
  // Different outputs are reported here only if the processes succeeded. After a failed start or
  // run this returns true, and runTool reports that more useful cause from *r.
  if (!same && r->started && r->exitStatus == 0 && r->signal == 0) {
    *error = joined(argv) + ": the copies run at once wrote different outputs";
    return false;
  }
  return true;
}

// Runs one direction of one tool (`copies` processes of it at once when more
// than one); false (with *error) if it failed.
bool runTool(const std::vector<std::string> &command, int copies, const std::string &inputFile,
             const std::string &outFile, const std::string &errFile, CommandResult *r,
             std::string *error) {
  // The input file goes last on the command line; the output arrives on standard output, which the
  // runner sends to outFile.
  std::vector<std::string> argv = command;
  argv.push_back(inputFile);
  if (copies > 1) {
    if (!runCopies(argv, copies, outFile, errFile, r, error)) return false;
  } else {
    *r = runCommand(argv, outFile, errFile, toolEnvironment());
  }
  if (!r->started) {
    *error = joined(argv) + ": could not be run";
    return false;
  }
  if (r->signal != 0 || r->exitStatus != 0) {
    *error = joined(argv) + ": " +
             (r->signal != 0 ? "killed by signal " + std::to_string(r->signal)
                             : "exit status " + std::to_string(r->exitStatus)) +
             "\n" + firstLines(errFile);
    return false;
  }
  return true;
}

// The raw figures of one codec on one file: c and d hold seconds per timed round for compression
// and decompression, and the memory fields keep the maximum. A compressed size of -1 means that
// none has been seen yet.
struct Samples {
  std::vector<double> c, d;
  long cRss = 0, dRss = 0;
  std::int64_t compressed = -1;
};

// Measures every codec on one file. Returns false with *error on any failure.
bool measureFile(const InputFile &file, const std::vector<Codec> &codecs, int runs,
                 const std::string &dir, FileFigures *figures, std::string *error) {
  std::size_t n = codecs.size();
  std::vector<Samples> samples(n);
  std::vector<std::string> compressedFile(n);
  for (std::size_t i = 0; i < n; i++) {
    // A codec with a source has no output of its own and reads that codec's file. If codec 2 has
    // source 0, both entries name the c0 file with codec 0's suffix.
    std::size_t owner = codecs[i].source >= 0 ? std::size_t(codecs[i].source) : i;
    compressedFile[i] = dir + "/c" + std::to_string(owner) + codecs[owner].suffix;
  }
  std::string outFile = dir + "/d.out";
  std::string errFile = dir + "/err.txt";

  // Runs runs + 1 rounds: with the default of 5 there are six, and round 0 is checked like the
  // others but leaves no times or memory figures.
  for (int round = 0; round <= runs; round++) {
    bool timed = round > 0;
    for (std::size_t k = 0; k < n; k++) {
      // Round 0 runs in table order, so that a decoder's source has run first.
      std::size_t i = (k + std::size_t(round)) % n;
      const Codec &codec = codecs[i];
      Samples &s = samples[i];
      CommandResult r;
      if (!codec.compress.empty()) {
        if (!runTool(codec.compress, codec.copies, file.path, compressedFile[i], errFile, &r,
                     error))
          return false;
        std::int64_t size = fileSize(compressedFile[i]);
        // The first size is taken from the warm-up round, so even with one timed round there are
        // two sizes to compare.
        if (s.compressed >= 0 && size != s.compressed) {
          *error = codec.name + ": compressed size changed between rounds";
          return false;
        }
        s.compressed = size;
        if (timed) {
          s.c.push_back(r.seconds);
          s.cRss = std::max(s.cRss, r.maxRssKiB);
        }
      } else {
        // A decode-only codec reports the size of its source's file, so its row still shows a
        // ratio and bits per byte.
        s.compressed = fileSize(compressedFile[i]);
      }
      if (!runTool(codec.decompress, codec.copies, compressedFile[i], outFile, errFile, &r, error))
        return false;
      // The comparison lies outside the timed commands, so reading both files back does not count
      // towards a tool's time.
      if (!sameContents(file.path, outFile)) {
        *error = codec.name + ": the decompressed output differs from " + file.path;
        return false;
      }
      if (timed) {
        s.d.push_back(r.seconds);
        s.dRss = std::max(s.dRss, r.maxRssKiB);
      }
    }
  }

  // A baseline build must write the very same compressed bytes.
  for (std::size_t i = 0; i < n; i++)
    if (codecs[i].sameAs >= 0 && !codecs[i].compress.empty() &&
        !sameContents(compressedFile[i], compressedFile[std::size_t(codecs[i].sameAs)])) {
      *error = codecs[i].name + ": compressed output differs from the current build's";
      return false;
    }

  figures->label = file.label;
  figures->group = file.group;
  figures->bytes = fileSize(file.path);
  // Keeps one entry per codec in table order; the report functions rely on this to index figures
  // and codecs with the same i.
  figures->codecs.assign(n, CodecFigures{});
  for (std::size_t i = 0; i < n; i++) {
    CodecFigures &c = figures->codecs[i];
    c.measured = true;
    c.compressed = samples[i].compressed;
    c.cSeconds = median(samples[i].c);
    c.dSeconds = median(samples[i].d);
    c.cRssKiB = samples[i].cRss;
    c.dRssKiB = samples[i].dRss;
  }
  std::error_code ec;
  // Removes the outputs now so that a long corpus does not pile up in the work directory. Names
  // shared with a source come up twice, and the second removal does no harm. After an early return
  // the files stay until WorkDir goes.
  for (const std::string &f : compressedFile) fs::remove(f, ec);
  fs::remove(outFile, ec);
  return true;
}

// The inputs as one tar file in dir, so that every tool sees one long stream.
bool tarInputs(const std::vector<InputFile> &files, const std::string &dir, InputFile *tar,
               std::string *error) {
  // The archive is written to standard output, which runCommand directs into tar->path. files must
  // not be empty, as the label is taken from files[0].
  std::vector<std::string> argv = {"tar", "cf", "-"};
  for (const InputFile &f : files) argv.push_back(f.path);
  tar->path = dir + "/input.tar";
  tar->label = files.size() == 1 ? files[0].label : files[0].group + " as one tar file";
  tar->group = "tar";
  CommandResult r = runCommand(argv, tar->path, dir + "/tar.err", {});
  // exitStatus stays at -1 when a signal ends tar, so this test covers that case too.
  if (!r.started || r.exitStatus != 0) {
    *error = "tar could not pack the inputs";
    return false;
  }
  return true;
}

// The thread-count comparison: every tool at every count, interleaved.
int runScaling(const Options &o, const std::vector<InputFile> &files, const std::string &dir) {
  std::string error;
  std::vector<Codec> codecs;
  std::vector<int> counts;
  if (!scalingCodecs(o.kpak2, o.threads, o.tools, &codecs, &counts, &error)) {
    std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    return 2;
  }
  InputFile tar;
  if (!tarInputs(files, dir, &tar, &error)) {
    std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    return 1;
  }
  std::printf("# %d timed rounds after a warm-up round; medians of wall time; MB = 10^6 bytes\n",
              o.runs);
  for (const Codec &c : codecs) {
    std::printf("#   %-16s compress: %s FILE > OUT   decompress: %s OUT > FILE", c.name.c_str(),
                joined(c.compress).c_str(), joined(c.decompress).c_str());
    if (c.copies > 1) std::printf("   (%d processes at once)", c.copies);
    std::printf("\n");
  }
  std::fflush(stdout);
  FileFigures figures;
  if (!measureFile(tar, codecs, o.runs, dir, &figures, &error)) {
    std::fprintf(stderr, "kp2_compare: FAILED: %s: %s\n", tar.label.c_str(), error.c_str());
    return 1;
  }
  printScaling(stdout, codecs, counts, figures);
  return 0;
}

// Written by the signal handler and polled in main; volatile sig_atomic_t is the type the language
// lets a handler set without further synchronisation.
volatile std::sig_atomic_t gInterrupted = 0;

void onSignal(int) {
  gInterrupted = 1;
}

}  // namespace

// Sets up the codec table and inputs first, so that mistakes there end with status 2 before the
// work directory exists. Later failures return from main rather than calling exit, because the
// return is what runs the WorkDir destructor.
int main(int argc, char **argv) {
  Options o;
  if (!parseOptions(argc, argv, &o)) {
    usage();
    return 2;
  }
  std::string error;
  std::vector<Codec> codecs;
  bool withBaseline = !o.baselineKpak2.empty();
  std::vector<std::string> tools = o.tools;
  // A comparison with a baseline build needs few rivals, so gzip alone joins unless --tools was
  // given, even with an empty list.
  if (withBaseline && !o.toolsGiven) tools = {"gzip"};
  // The thread comparison builds its own table in runScaling, so the standard one is left out
  // there.
  if (o.threads.empty() && !standardCodecs(o.kpak2, tools, &codecs, &error)) {
    std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    return 2;
  }
  if (withBaseline) {
    std::string found;
    if (!findProgram(o.baselineKpak2, &found)) {
      std::fprintf(stderr, "kp2_compare: %s: not found or not executable\n",
                   o.baselineKpak2.c_str());
      return 2;
    }
    // Passes the path that findProgram resolved, so the commands do not depend on a second PATH
    // search.
    addBaselineCodecs(found, &codecs);
  }
  std::vector<InputFile> files;
  if (!expandInputs(o.inputs, &files, &error)) {
    std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    return 2;
  }
  WorkDir dir;
  if (!dir.create(&error)) {
    std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    return 1;
  }
  // An interrupt ends the run between two tool runs, so the work directory
  // is still removed.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!o.threads.empty()) return runScaling(o, files, dir.path());

  std::printf("# %d timed rounds after a warm-up round; medians of wall time; MB = 10^6 bytes\n",
              o.runs);
  std::printf(
      "# memory: peak resident set of each tool run, largest over the rounds\n"
      "# ratio to gzip -9: size and memory as kpak2 / gzip; C and D as speed, gzip's\n"
      "# time / kpak2's (above 1: kpak2 is faster)\n");
  for (const Codec &c : codecs) {
    if (!c.compress.empty())
      std::printf("#   %-12s compress: %s FILE > OUT   decompress: %s OUT > FILE\n", c.name.c_str(),
                  joined(c.compress).c_str(), joined(c.decompress).c_str());
    else
      std::printf("#   %-12s decompress: %s OUT > FILE   (output of %s)\n", c.name.c_str(),
                  joined(c.decompress).c_str(), codecs[std::size_t(c.source)].name.c_str());
  }
  if (withBaseline)
    std::printf("# base: the baseline build%s%s, run in the same rounds\n",
                o.baselineName.empty() ? "" : " ", o.baselineName.c_str());
  // Shows the heading before the first measurement, which can take long, even when the output goes
  // to a file or pipe.
  std::fflush(stdout);

  std::vector<FileFigures> measured;
  for (const InputFile &f : files) {
    if (gInterrupted) break;
    FileFigures figures;
    if (!measureFile(f, codecs, o.runs, dir.path(), &figures, &error)) {
      // Ctrl-C at a terminal also reaches the running tool, which may die and make measureFile
      // fail. Checking the flag first keeps that from being reported as a failure of the tool.
      if (gInterrupted) break;
      std::fprintf(stderr, "kp2_compare: FAILED: %s: %s\n", f.label.c_str(), error.c_str());
      return 1;
    }
    printFigures(stdout, codecs, figures);
    if (withBaseline) printBaselineFigures(stdout, codecs, figures);
    measured.push_back(figures);
  }
  if (gInterrupted) {
    std::fprintf(stderr, "kp2_compare: interrupted\n");
    // 130 is 128 plus 2, the number of SIGINT, as shells report it; a run ended by SIGTERM returns
    // it too. No totals or CSV are written for a partial run.
    return 130;
  }

  // The CSV rows follow the printed order: the files, then a total per group, then the grand
  // total.
  std::vector<FileFigures> rows = measured;
  std::vector<std::string> groups;
  // Collects the group names in order of first appearance, so the totals follow the order of the
  // inputs.
  for (const FileFigures &f : measured)
    if (std::find(groups.begin(), groups.end(), f.group) == groups.end()) groups.push_back(f.group);
  std::printf("\n# totals: sizes and median times added up over the files, memory the largest\n");
  for (const std::string &g : groups) {
    FileFigures t = totalOf(measured, g, "total " + g, codecs.size());
    printFigures(stdout, codecs, t);
    if (withBaseline) printBaselineFigures(stdout, codecs, t);
    rows.push_back(t);
  }
  // The empty group name tells totalOf to add up the files of every group.
  FileFigures all = totalOf(measured, "", "total (all files)", codecs.size());
  printFigures(stdout, codecs, all);
  if (withBaseline) printBaselineFigures(stdout, codecs, all);
  rows.push_back(all);

  int status = 0;
  if (!o.csv.empty() && !writeCsv(o.csv, codecs, rows)) {
    std::fprintf(stderr, "kp2_compare: cannot write %s\n", o.csv.c_str());
    // Sets the status instead of returning, so that a requested plot is still attempted.
    status = 1;
  }
  if (!o.png.empty()) {
    std::string png = dir.path() + "/plot.png";
    std::error_code ec;
    // A plot that cannot be made, for instance without gnuplot, is reported but leaves the status
    // alone; failing to copy a finished one sets it to 1.
    if (!writePlot(png, dir.path(), codecs, all, &error)) {
      std::fprintf(stderr, "kp2_compare: %s\n", error.c_str());
    } else if (!fs::copy_file(png, o.png, fs::copy_options::overwrite_existing, ec)) {
      std::fprintf(stderr, "kp2_compare: cannot write %s\n", o.png.c_str());
      status = 1;
    }
  }
  return status;
}
