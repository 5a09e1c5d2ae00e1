// The thread-count dimension of the comparison: kpak2 and the parallel tools
// of other formats at several worker counts on one input, with the speed-up
// of each tool over its own one-thread run.
#ifndef KP2_BENCH_COMPARE_SCALING_H
#define KP2_BENCH_COMPARE_SCALING_H

#include <cstdio>
#include <string>
#include <vector>

#include "compare_report.h"
#include "compare_tools.h"

namespace kpbench {

// One codec per tool and thread count, tool by tool: kpak2 -9 and -1 with
// --threads=N (0: every processor), pigz -9 -p N, xz -6 -T N, zstd -19 -T N
// and zstd -3 -T N. A count of 0 is passed to the other tools as the number of
// processors available. `only` limits the other tools as in standardCodecs.
bool scalingCodecs(const std::string &kpak2, const std::vector<int> &threads,
                   const std::vector<std::string> &only, std::vector<Codec> *codecs,
                   std::vector<int> *codecThreads, std::string *error);

// The table: per tool and count, compression and decompression MB/s, the
// speed-up over the same tool at one thread (when measured), and peak memory.
void printScaling(std::FILE *out, const std::vector<Codec> &codecs,
                  const std::vector<int> &codecThreads, const FileFigures &f);

// Parses "1,2,4,8,0"; false on anything else.
bool parseThreadList(const std::string &s, std::vector<int> *threads);

}  // namespace kpbench

#endif  // KP2_BENCH_COMPARE_SCALING_H
