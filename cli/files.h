// Names and files shared by the compress, decompress and test operations:
// bounded name copies, safe output creation, input checks, metadata
// carried over to the output, and the suffix rules.
#ifndef KPAK2_FILES_H
#define KPAK2_FILES_H

#include <cstdio>

#include "state.h"

namespace kpak2 {

constexpr int SUFFIX_ROWS = 4;
// A compressed name ends in zSuffix[row]; decompression replaces it with
// unzSuffix[row]. Rows are tried in order, so ".kp2" wins over ".kp".
extern const Char *const zSuffix[SUFFIX_ROWS];
extern const Char *const unzSuffix[SUFFIX_ROWS];

// Ends the program if `from` is longer than FILE_NAME_LEN characters.
void copyFileName(Char *to, const Char *from);
void pad(const Char *s);
Bool fileExists(const Char *name);
// Creates `name` exclusively with permissions 0600; never follows or
// replaces an existing file. Null on failure, with errno set.
FILE *fopen_output_safely(const Char *name, const char *mode);
Bool notAStandardFile(const Char *name);
// Whether an open stream reads a regular file; errno is left as it was.
bool isRegularFile(FILE *f);
Int32 countHardLinks(const Char *name);
// True if `name`, with symbolic links followed, is a directory.
Bool isDirectory(const Char *name);
void saveInputFileMetaInfo(const Char *srcName);
void applySavedFileAttrToOutputFile(int fd);
void applySavedTimeInfoToOutputFile(const Char *dstName);
Bool hasSuffix(const Char *s, const Char *suffix);
Bool mapSuffix(Char *name, const Char *oldSuffix, const Char *newSuffix);
// The last two checks before a file-to-file operation, shared by compress
// and decompress: an existing output (removed with -f, else refused) and a
// hard-linked input (refused without -f). False: refused, message printed.
Bool checkOutputAndLinks();
// Opens inName for reading and creates outName safely, for file-to-file
// work. False: refused with its message, and nothing is left open.
Bool openFileToFile(FILE **inStr, FILE **outStr);
// True when no byte is left to read; consumes nothing.
Bool myfeof(FILE *f);

}  // namespace kpak2

#endif  // KPAK2_FILES_H
