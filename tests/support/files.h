// Whole files read and written at once.
#ifndef KP2_TESTS_SUPPORT_FILES_H
#define KP2_TESTS_SUPPORT_FILES_H

#include <string>

#include "support/bytes.h"

namespace kp2test {

// Everything in the file; empty when it cannot be read.
std::string readFile(const std::string &path);
Bytes readFileBytes(const std::string &path);
// Replaces the file's contents; throws when it cannot be written.
void writeFile(const std::string &path, const std::string &data);
void writeFile(const std::string &path, const Bytes &data);

}  // namespace kp2test

#endif  // KP2_TESTS_SUPPORT_FILES_H
