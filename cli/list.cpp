// Listing files: the checks and messages of -t for the named input, then
// its index, built with the program's thread count.
#include "list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "failure.h"
#include "files.h"
#include "kplib.h"
#include "refusal.h"

namespace kpak2 {

namespace {

struct IndexFree {
  void operator()(KPINDEX *index) const { KP2_kpIndexFree(index); }
};
using IndexPtr = std::unique_ptr<KPINDEX, IndexFree>;

ListOutcome describe(int code, KPINDEX *built, const std::string &name, bool verbose) {
  IndexPtr index(built);
  ListOutcome outcome;
  outcome.code = code;
  if (code != KP_OK || index == nullptr) return outcome;
  outcome.text = formatListedFile(index.get(), name, verbose);
  outcome.summary = summarizeIndex(index.get());
  return outcome;
}

// Counting the processors for a thread count of 0 may leave errno changed;
// a later diagnosis prints the platform's reason from it, as with one thread.
template <typename Build>
ListOutcome buildAndDescribe(Build build, const std::string &name, bool verbose) {
  int savedErrno = errno;
  KPINDEX *index = nullptr;
  int code = build(&index);
  if (code == KP_OK) errno = savedErrno;
  return describe(code, index, name, verbose);
}

// Ends the program for the codes -t also ends it for.
[[noreturn]] void failFatally(int code) {
  switch (code) {
    case KP_MEM_ERROR:
      outOfMemory();
    case KP_IO_ERROR:
      ioError();
    case KP_CONFIG_ERROR:
      configError();
    default:
      panic("list: unexpected error");
  }
}

void report(ListRun *run, const ListOutcome &outcome) {
  if (outcome.code == KP_OK) {
    std::fputs(outcome.text.c_str(), stdout);
    addToTotal(&run->total, outcome.summary);
    return;
  }
  const char *reason = listFailureReason(outcome.code);
  if (reason == nullptr) failFatally(outcome.code);
  std::fprintf(stderr, "%s: %s: %s\n", progName, inName, reason);
  run->failed = true;
}

// Opens inName for reading; -1 when refused, message printed.
int openListInput() {
  // These texts are those of -t, which scripts match.
  if (!fileExists(inName)) {
    std::fprintf(stderr, "%s: Can't open input %s: %s.\n", progName, inName, std::strerror(errno));
    return -1;
  }
  if (isDirectory(inName)) {
    std::fprintf(stderr, "%s: Input file %s is a directory.\n", progName, inName);
    return -1;
  }
  int fd = open(inName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: Can't open input file %s:%s.\n", progName, inName,
                 std::strerror(errno));
  }
  return fd;
}

}  // namespace

ListOutcome listBuffer(const char *data, std::size_t size, const std::string &name, bool verbose,
                       int nThreads) {
  return buildAndDescribe(
      [&](KPINDEX **index) { return KP2_kpIndexBuild(index, data, size, nThreads, nullptr); }, name,
      verbose);
}

ListOutcome listDescriptor(int fd, const std::string &name, bool verbose, int nThreads) {
  return buildAndDescribe(
      [&](KPINDEX **index) { return KP2_kpIndexBuildFd(index, fd, nThreads, nullptr); }, name,
      verbose);
}

const char *listFailureReason(int code) {
  switch (code) {
    case KP_DATA_ERROR:
      return "data integrity (CRC) error in data";
    case KP_UNEXPECTED_EOF:
      return "file ends unexpectedly";
    case KP_DATA_ERROR_MAGIC:
      return "bad magic number (file not created by kpak2)";
    default:
      return nullptr;
  }
}

void listStart() {
  std::fputs(listHeader(verbosity >= 1).c_str(), stdout);
}

void listFile(ListRun *run, Char *name) {
  copyFileName(outName, "(none)");
  copyFileName(inName, name);
  // The lines so far come before any message about this file.
  std::fflush(stdout);
  int fd = openListInput();
  if (fd < 0) return refuse();
  ListOutcome outcome = listDescriptor(fd, inName, verbosity >= 1, numThreads);
  close(fd);
  report(run, outcome);
}

void listFinish(const ListRun &run) {
  if (run.total.files >= 2) std::fputs(formatTotalLine(run.total).c_str(), stdout);
  if (std::fflush(stdout) == EOF || std::ferror(stdout)) ioError();
  if (run.failed) setExit(2);
}

}  // namespace kpak2
