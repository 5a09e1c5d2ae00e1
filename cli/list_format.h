// The text of --list: column headers, a line a file (with -v a line per
// stream, block and trailing bytes) and the total line, made from a block
// index. Pure functions; the caller decides where the text goes.
#ifndef KPAK2_LIST_FORMAT_H
#define KPAK2_LIST_FORMAT_H

#include <string>

#include "kplib.h"

namespace kpak2 {

// The figures of a file line, or of the total of several.
struct ListSummary {
  unsigned long long files = 0;
  unsigned long long streams = 0;
  unsigned long long blocks = 0;
  unsigned long long compressed = 0;    // bytes of the file, trailing bytes included
  unsigned long long decompressed = 0;  // bytes
  unsigned digits = 0;                  // bit d set when a stream has block-size digit d
};

ListSummary summarizeIndex(const KPINDEX *index);
void addToTotal(ListSummary *total, const ListSummary &file);

// The header of the file lines; with `verbose` also those of the stream,
// block and trailing lines.
std::string listHeader(bool verbose);
// The lines of one file: its summary, and with `verbose` each stream
// followed by its blocks, then the trailing bytes if there are any.
std::string formatListedFile(const KPINDEX *index, const std::string &name, bool verbose);
// The total line of several files, named "N files".
std::string formatTotalLine(const ListSummary &total);

// Pieces of the lines, for the tests: "1,9" for digits 1 and 9, "-" for
// none; decompressed bytes per compressed byte with three decimals.
std::string formatDigits(unsigned digits);
std::string formatRatio(unsigned long long compressed, unsigned long long decompressed);

}  // namespace kpak2

#endif  // KPAK2_LIST_FORMAT_H
