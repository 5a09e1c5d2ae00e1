// The argument list (environment words, then the command line) and the
// flags it carries.
#ifndef KPAK2_OPTIONS_H
#define KPAK2_OPTIONS_H

#include "state.h"

namespace kpak2 {

struct Cell {
  Char *name;
  Cell *link;
};

void *myMalloc(Int32 n);
Cell *mkCell();
// Appends a copy of `name`; a null `root` starts a new list.
Cell *snocString(Cell *root, const Char *name);
// Appends the white-space separated words of environment variable
// `varName`, if it is set.
void addFlagsFromEnvVar(Cell **argList, const Char *varName);
void freeArgList(Cell *argList);

// Calls `op` for every file name of the list: words after the first "--",
// and words not starting with a dash before it; "--" itself never counts.
template <typename Op>
void forEachFileName(Cell *argList, Op op) {
  bool decode = true;
  for (Cell *aa = argList; aa != nullptr; aa = aa->link) {
    if (aa->name[0] == '-' && aa->name[1] == '-' && aa->name[2] == '\0') {
      decode = false;
      continue;
    }
    if (aa->name[0] == '-' && decode) continue;
    op(aa->name);
  }
}

// Sets numFileNames and longestFileName.
void countFileNames(Cell *argList);
// Default modes from the file-name count and the program name.
void chooseDefaultModes();
// Both flag passes; a bad flag, -h or --help ends the program here.
void applyShortFlags(Cell *argList);
void applyLongOptions(Cell *argList);
// Settles the combinations of settings; "-c with -t", and --list with an
// operation flag or without file names, end the program.
void finishOptions(Cell *argList);

}  // namespace kpak2

#endif  // KPAK2_OPTIONS_H
