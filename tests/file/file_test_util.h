// Helpers of the tests of the compressed-file handles, the one-shot and the
// stdio-style functions (Parts 4.1 to 4.3).
#ifndef KP2_FILE_TEST_UTIL_H
#define KP2_FILE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kplib_private.h"

namespace kp2test {

using Bytes = std::string;

// A fresh directory for one test program, removed at exit.
const std::string &tempDir();
// A path inside tempDir(), unique per call.
std::string tempPath(const std::string &stem);

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &data);

// Deterministic test data: word-like text with repeats and some noise.
Bytes makeText(size_t n, unsigned seed);
// Incompressible bytes.
Bytes makeRandom(size_t n, unsigned seed);

// One complete compressed stream of data, made through the one-shot function.
Bytes compressOneShot(const Bytes &data, int blockSize100k = 9);
// Decompresses the first stream of z; fails the test on error.
Bytes decompressOneShot(const Bytes &z, size_t room);

// A FILE opened with fopen(path, mode); the test fails if that fails.
FILE *openOrFail(const std::string &path, const char *mode);
// Sets the error indicator of f without closing it: writes to a stream that is
// open only for reading, or reads from one open only for writing.
void setErrorIndicator(FILE *f, bool streamIsForReading);

// Runs fn in a child process and returns its exit status (-1 if it died).
int runInChild(void (*fn)(const std::string &), const std::string &arg);

}  // namespace kp2test

#endif  // KP2_FILE_TEST_UTIL_H
