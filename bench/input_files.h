// The inputs of a benchmark run: files named on the command line, directories
// expanded to the data files below them, and whole-file reading.
#ifndef KP2_BENCH_INPUT_FILES_H
#define KP2_BENCH_INPUT_FILES_H

#include <string>
#include <vector>

namespace kpbench {

struct InputFile {
  std::string path;   // as it is opened
  std::string label;  // short name for tables: parent directory and file name
  std::string group;  // parent directory name; totals are given per group
};

// A regular file is taken as named; a directory gives every regular file below
// it in name order, except checksum lists (SHA1SUM) and README files, which
// describe a corpus rather than belong to it. Returns false and sets *error
// when an argument is neither.
bool expandInputs(const std::vector<std::string> &args, std::vector<InputFile> *files,
                  std::string *error);

// Reads the whole file into *data.
bool readWholeFile(const std::string &path, std::vector<char> *data, std::string *error);

}  // namespace kpbench

#endif  // KP2_BENCH_INPUT_FILES_H
