// kpak2 --list: each named file's streams and blocks from its block index,
// on standard output; damaged and foreign files are named on standard error
// and make the exit status 2, the other files are still listed.
#ifndef KPAK2_LIST_H
#define KPAK2_LIST_H

#include <cstddef>
#include <string>

#include "list_format.h"
#include "state.h"

namespace kpak2 {

// The listing of one input: the library's status for it, and when that is
// KP_OK its lines and figures.
struct ListOutcome {
  int code = KP_OK;
  std::string text;
  ListSummary summary;
};

// The same listing for an input held in memory and for one read from a
// descriptor; the command uses the second, a fuzz target the first.
ListOutcome listBuffer(const char *data, std::size_t size, const std::string &name, bool verbose,
                       int nThreads);
ListOutcome listDescriptor(int fd, const std::string &name, bool verbose, int nThreads);

// What follows "NAME: " for an input the library rejects; null for the
// codes that end the program (memory, I/O, configuration, unexpected).
const char *listFailureReason(int code);

// One run over the named files.
struct ListRun {
  ListSummary total;
  bool failed = false;  // a damaged or foreign file was met
};

// Prints the header.
void listStart();
// Lists inName's file, or prints why not: refusals as -t gives them.
void listFile(ListRun *run, Char *name);
// Prints the total line of two or more files and sets the exit status.
void listFinish(const ListRun &run);

}  // namespace kpak2

#endif  // KPAK2_LIST_H
