// Program-wide settings and progress of one kpak2 run. The entry sets them,
// the file operations read them, and the failure handling reads all of them
// to decide what to clean up and how to exit.
#ifndef KPAK2_STATE_H
#define KPAK2_STATE_H

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace kpak2 {

using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using UChar = unsigned char;
using Char = char;
using Bool = unsigned char;

constexpr Bool True = 1;
constexpr Bool False = 0;

constexpr Int32 OP_COMPRESS = 1;
constexpr Int32 OP_DECOMPRESS = 2;
constexpr Int32 OP_TEST = 3;
constexpr Int32 OP_LIST = 4;

constexpr Int32 SRC_STDIN_TO_STDOUT = 1;
constexpr Int32 SRC_FILE_TO_STDOUT = 2;
constexpr Int32 SRC_FILE_TO_FILE = 3;

// A stored name holds at most this many characters; the buffers leave room
// for a suffix of up to five characters and the terminating NUL.
constexpr Int32 FILE_NAME_LEN = 1024;
constexpr Int32 FILE_NAME_BUF = 1034;

extern Int32 opMode;
// Set by --list; the options are settled into OP_LIST at the end.
extern Bool listRequested;
// The first -z, -d, -t or -c given (as "-d" or "--decompress"), or null;
// --list refuses them, while an alias's default mode is no conflict.
extern const Char *modeFlagGiven;
extern Int32 srcMode;
extern Int32 verbosity;
extern Bool noisy;
extern Bool keepInputFiles;
extern Bool forceOverwrite;
extern Bool smallMode;
extern Int32 blockSize100k;
extern Int32 workFactor;
// Workers for the library's streams; 0 lets it use every processor.
extern Int32 numThreads;

// Read by the signal handlers, hence sig_atomic_t.
extern volatile std::sig_atomic_t deleteOutputOnInterrupt;
extern volatile std::sig_atomic_t numFilesProcessed;
extern volatile std::sig_atomic_t exitValue;

extern Bool testFailsExist;
extern Bool unzFailsExist;
extern Int32 numFileNames;
extern Int32 longestFileName;

extern Char inName[FILE_NAME_BUF];
extern Char outName[FILE_NAME_BUF];
extern Char tmpName[FILE_NAME_BUF];
extern Char progNameReally[FILE_NAME_BUF];
extern Char *progName;

extern FILE *outputHandleJustInCase;
// Descriptor of outputHandleJustInCase, or -1: a signal handler may close a
// descriptor but must not touch the stream.
extern volatile std::sig_atomic_t outputFdJustInCase;

extern struct stat fileMetaInfo;

// Sets the defaults every run starts from.
void initProgramState();

// Records the output stream currently being written (null: none).
void setOutputHandleJustInCase(FILE *f);

// Opens or closes the window in which a failure removes the output file.
void setDeleteOutputOnInterrupt(Bool on);

}  // namespace kpak2

#endif  // KPAK2_STATE_H
