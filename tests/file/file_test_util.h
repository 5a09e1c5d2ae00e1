// Helpers of the tests of the compressed-file handles, the one-shot and the
// stdio-style functions.
#ifndef KP2_FILE_TEST_UTIL_H
#define KP2_FILE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/file_handle.h"
#include "support/data.h"
#include "support/files.h"

namespace kp2test {

// A fresh directory for one test program, removed at exit.
const std::string &tempDir();
// A path inside tempDir(), unique per call.
std::string tempPath(const std::string &stem);

// One complete compressed stream of data, made through the one-shot function.
std::string compressOneShot(const std::string &data, int blockSize100k = 9);
// Decompresses the first stream of z; fails the test on error.
std::string decompressOneShot(const std::string &z, size_t room);

// A FILE opened with fopen(path, mode); the test fails if that fails.
FILE *openOrFail(const std::string &path, const char *mode);
// Sets the error indicator of f without closing it: writes to a stream that is
// open only for reading, or reads from one open only for writing.
void setErrorIndicator(FILE *f, bool streamIsForReading);

// Runs fn in a child process and returns its exit status (-1 if it died).
int runInChild(void (*fn)(const std::string &), const std::string &arg);

}  // namespace kp2test

#endif  // KP2_FILE_TEST_UTIL_H
