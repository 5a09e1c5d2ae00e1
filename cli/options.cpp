// Building the argument list and applying its flags.
#include "options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "count_option.h"
#include "failure.h"
#include "usage.h"

namespace kpak2 {

// Turns words from environment variables and the command line into a linked list of Cells, then
// lets that list set the global modes. The list keeps its own copy of each word, so freeArgList
// can release names and cells alike. countFileNames must run before chooseDefaultModes, which
// reads numFileNames, and the defaults must be set before the flag passes, or they would overwrite
// what the flags chose. finishOptions goes last, because it judges combinations and limits on the
// final values. Both flag passes stop at the first "--".
void *myMalloc(Int32 n) {
  void *p = std::malloc(static_cast<std::size_t>(n));
  if (p == nullptr) outOfMemory();
  return p;
}

Cell *mkCell() {
  Cell *c = static_cast<Cell *>(myMalloc(sizeof(Cell)));
  c->name = nullptr;
  c->link = nullptr;
  return c;
}

Cell *snocString(Cell *root, const Char *name) {
  Cell *tmp = mkCell();
  // strcpy needs one byte beyond strlen for the terminator; the 5 extra bytes cover it.
  tmp->name = static_cast<Char *>(myMalloc(static_cast<Int32>(std::strlen(name)) + 5));
  std::strcpy(tmp->name, name);
  // The new cell becomes the root only for an empty list, so callers must store the returned
  // pointer.
  if (root == nullptr) return tmp;
  Cell *last = root;
  while (last->link != nullptr) last = last->link;
  last->link = tmp;
  return root;
}

void addFlagsFromEnvVar(Cell **argList, const Char *varName) {
  const Char *envbase = std::getenv(varName);
  if (envbase == nullptr) return;
  // isspace is undefined for negative values, which a plain char above 127 may have, hence the
  // cast.
  auto isBlank = [](Char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const Char *p = envbase;
  while (true) {
    while (*p != '\0' && isBlank(*p)) p++;
    if (*p == '\0') break;
    const Char *word = p;
    while (*p != '\0' && !isBlank(*p)) p++;
    // Longer words are cut; the rest of them is dropped.
    std::size_t k = static_cast<std::size_t>(p - word);
    // The terminator goes to tmpName[k], so tmpName must hold at least FILE_NAME_LEN + 1 bytes. It
    // is reused for the next word, which works because snocString copies it.
    if (k > static_cast<std::size_t>(FILE_NAME_LEN)) k = FILE_NAME_LEN;
    std::memcpy(tmpName, word, k);
    tmpName[k] = '\0';
    *argList = snocString(*argList, tmpName);
  }
}

void freeArgList(Cell *argList) {
  while (argList != nullptr) {
    // The link is read before its cell is freed.
    Cell *next = argList->link;
    std::free(argList->name);
    std::free(argList);
    argList = next;
  }
}

void countFileNames(Cell *argList) {
  // 7 is the smallest width: the single name "a" leaves 7, while "report.txt" raises it to 10.
  longestFileName = 7;
  numFileNames = 0;
  forEachFileName(argList, [](const Char *name) {
    numFileNames++;
    Int32 len = static_cast<Int32>(std::strlen(name));
    if (longestFileName < len) longestFileName = len;
  });
}

void chooseDefaultModes() {
  srcMode = numFileNames == 0 ? SRC_STDIN_TO_STDOUT : SRC_FILE_TO_FILE;
  opMode = OP_COMPRESS;
  // The name may stand anywhere in progName, so a leading path or a suffix does not prevent a
  // match.
  auto nameHas = [](const char *s) { return std::strstr(progName, s) != nullptr; };
  if (nameHas("unkpak") || nameHas("UNKPAK")) opMode = OP_DECOMPRESS;
  if (nameHas("p2cat") || nameHas("P2CAT") || nameHas("pcat") || nameHas("PCAT")) {
    opMode = OP_DECOMPRESS;
    srcMode = numFileNames == 0 ? SRC_STDIN_TO_STDOUT : SRC_FILE_TO_STDOUT;
  }
}

namespace {

bool isDoubleDash(const Char *s) {
  return std::strcmp(s, "--") == 0;
}

[[noreturn]] void badFlag(const Char *word) {
  std::fprintf(stderr, "%s: Bad flag `%s'\n", progName, word);
  usage(progName);
  std::exit(1);
}

// Keeps the first flag that chooses an operation or standard output, for
// --list to refuse.
void noteModeFlag(const Char *flag) {
  // Only the pointer is kept, so the text must outlive option parsing; the callers pass string
  // literals.
  if (modeFlagGiven == nullptr) modeFlagGiven = flag;
}

// Letters take effect in order and a later one wins: "-dz" ends with OP_COMPRESS, though
// modeFlagGiven stays "-d". The whole word is needed only for the error message.
void applyShortFlag(Char letter, const Char *word) {
  switch (letter) {
    case 'c':
      srcMode = SRC_FILE_TO_STDOUT;
      noteModeFlag("-c");
      break;
    case 'd':
      opMode = OP_DECOMPRESS;
      noteModeFlag("-d");
      break;
    case 'z':
      opMode = OP_COMPRESS;
      noteModeFlag("-z");
      break;
    case 'f':
      forceOverwrite = True;
      break;
    case 't':
      opMode = OP_TEST;
      noteModeFlag("-t");
      break;
    case 'k':
      keepInputFiles = True;
      break;
    case 's':
      smallMode = True;
      break;
    case 'q':
      noisy = False;
      break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      blockSize100k = letter - '0';
      break;
    case 'V':
    case 'L':
      license();
      break;
    case 'v':
      verbosity++;
      break;
    case 'h':
      usage(progName);
      std::exit(0);
    default:
      badFlag(word);
  }
}

// Long options in the order they are compared.
struct LongOption {
  const char *word;
  void (*apply)(const Char *word);
};

// Words must match exactly, so abbreviations are not accepted. The lambdas capture nothing, which
// lets them convert to the plain function pointer in LongOption.
const LongOption kLongOptions[] = {
    {"--stdout",
     [](const Char *) {
       srcMode = SRC_FILE_TO_STDOUT;
       noteModeFlag("--stdout");
     }},
    {"--decompress",
     [](const Char *) {
       opMode = OP_DECOMPRESS;
       noteModeFlag("--decompress");
     }},
    {"--compress",
     [](const Char *) {
       opMode = OP_COMPRESS;
       noteModeFlag("--compress");
     }},
    {"--force", [](const Char *) { forceOverwrite = True; }},
    {"--test",
     [](const Char *) {
       opMode = OP_TEST;
       noteModeFlag("--test");
     }},
    {"--keep", [](const Char *) { keepInputFiles = True; }},
    {"--small", [](const Char *) { smallMode = True; }},
    {"--quiet", [](const Char *) { noisy = False; }},
    {"--version", [](const Char *) { license(); }},
    {"--license", [](const Char *) { license(); }},
    {"--exponential", [](const Char *) { workFactor = 1; }},
    {"--repetitive-best", [](const Char *w) { redundant(w); }},
    {"--repetitive-fast", [](const Char *w) { redundant(w); }},
    {"--fast", [](const Char *) { blockSize100k = 1; }},
    {"--best", [](const Char *) { blockSize100k = 9; }},
    {"--verbose", [](const Char *) { verbosity++; }},
    {"--list", [](const Char *) { listRequested = True; }},
    {"--help",
     [](const Char *) {
       usage(progName);
       std::exit(0);
     }},
};

// --threads=N, the one long option with a value. A malformed value is a
// bad flag like any other unknown word.
bool applyThreadsOption(const Char *word) {
  Int32 count = 0;
  bool valid = false;
  if (!matchCountOption(word, "--threads=", &count, &valid)) return false;
  // badFlag does not return, so numThreads is changed only by a valid count.
  if (!valid) badFlag(word);
  numThreads = count;
  return true;
}

// True when a lone "-" (standard input) stands among the flags.
bool namesStandardInput(Cell *argList) {
  for (Cell *aa = argList; aa != nullptr; aa = aa->link) {
    // After "--" a lone "-" is an ordinary file name. Before it, forEachFileName skips "-", so
    // numFileNames alone would not reveal it in "--list - a".
    if (isDoubleDash(aa->name)) break;
    if (std::strcmp(aa->name, "-") == 0) return true;
  }
  return false;
}

// --list is an operation of its own, and it lists named files only.
void settleListMode(Cell *argList) {
  if (modeFlagGiven != nullptr) {
    std::fprintf(stderr, "%s: --list and %s cannot be used together.\n", progName, modeFlagGiven);
    std::exit(1);
  }
  if (numFileNames == 0 || namesStandardInput(argList)) {
    std::fprintf(stderr, "%s: standard input cannot be listed; name the files to list.\n",
                 progName);
    std::exit(1);
  }
  // Modes derived from the program name are replaced here without complaint, since only explicit
  // flags set modeFlagGiven.
  opMode = OP_LIST;
  srcMode = SRC_FILE_TO_FILE;
}

}  // namespace

void applyShortFlags(Cell *argList) {
  for (Cell *aa = argList; aa != nullptr; aa = aa->link) {
    if (isDoubleDash(aa->name)) break;
    // Leaves out "-" alone and words starting with "--". In "-kv9" each letter counts: keep the
    // input, verbosity up by one, block size 9.
    if (aa->name[0] == '-' && aa->name[1] != '-' && aa->name[1] != '\0') {
      for (const Char *p = aa->name + 1; *p != '\0'; p++) applyShortFlag(*p, aa->name);
    }
  }
}

// Run after applyShortFlags, this pass overrides it whatever the word order: "--best -1" ends with
// block size 9.
void applyLongOptions(Cell *argList) {
  for (Cell *aa = argList; aa != nullptr; aa = aa->link) {
    if (isDoubleDash(aa->name)) break;
    bool matched = false;
    for (const LongOption &option : kLongOptions) {
      if (std::strcmp(aa->name, option.word) == 0) {
        option.apply(aa->name);
        matched = true;
        break;
      }
    }
    if (!matched) matched = applyThreadsOption(aa->name);
    // File names and short flag words also reach this point unmatched, so only words starting with
    // "--" are rejected.
    if (!matched && std::strncmp(aa->name, "--", 2) == 0) badFlag(aa->name);
  }
}

void finishOptions(Cell *argList) {
  if (verbosity > 4) verbosity = 4;
  // Listing leaves before the checks below, so blockSize100k keeps its value.
  if (listRequested) return settleListMode(argList);
  // With small mode, "-s -9" compresses with block size 2, while "-s -1" keeps 1.
  if (opMode == OP_COMPRESS && smallMode && blockSize100k > 2) blockSize100k = 2;
  if (opMode == OP_TEST && srcMode == SRC_FILE_TO_STDOUT) {
    std::fprintf(stderr, "%s: -c and -t cannot be used together.\n", progName);
    std::exit(1);
  }
  // This must follow the -c and -t check; otherwise that pair without file names would become
  // SRC_STDIN_TO_STDOUT and slip past it.
  if (srcMode == SRC_FILE_TO_STDOUT && numFileNames == 0) srcMode = SRC_STDIN_TO_STDOUT;
  if (opMode != OP_COMPRESS) blockSize100k = 0;
}

}  // namespace kpak2
