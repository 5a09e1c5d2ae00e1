// The compressors measured side by side: kpak2 at its fastest and strongest
// settings (and its small-memory decompression), and the tools a user would
// otherwise pick, each with the command lines for both directions.
#ifndef KP2_BENCH_COMPARE_TOOLS_H
#define KP2_BENCH_COMPARE_TOOLS_H

#include <string>
#include <vector>

namespace kpbench {

struct Codec {
  std::string name;                     // as shown in the tables, e.g. "xz -6"
  std::vector<std::string> compress;    // command before the input file; empty: decodes only
  std::vector<std::string> decompress;  // command before the compressed file
  std::string suffix;                   // of the compressed file
  int source = -1;    // for a codec that only decodes: the codec whose output it reads
  bool ours = false;  // a kpak2 figure, shown as a ratio to the baseline
  bool baseline = false;
  int sameAs = -1;  // a baseline build's codec: the index of the kpak2 codec it is timed against
  // Processes of the same command run at once, each on the whole file; the
  // figures are per file (the wall time over the copies).
  int copies = 1;
};

// The codecs in table order, with their programs found in PATH (kpak2 at the
// given path). `only` keeps the codecs whose program is named in it (kpak2 and
// the gzip baseline always stay); empty keeps all. Returns false with *error
// naming a missing program.
bool standardCodecs(const std::string &kpak2, const std::vector<std::string> &only,
                    std::vector<Codec> *codecs, std::string *error);

// Appends the kpak2 codecs of a baseline build (the program at `kpak2`),
// each paired with the current build's codec of the same settings.
void addBaselineCodecs(const std::string &kpak2, std::vector<Codec> *codecs);

// Environment variables that would change a tool's defaults; unset for every run.
const std::vector<std::string> &toolEnvironment();

}  // namespace kpbench

#endif  // KP2_BENCH_COMPARE_TOOLS_H
