/*
 * Moves whole files through binary streams, so line endings stay unchanged; the Bytes versions
 * convert and call the string ones.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kp2test {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readFileBytes(const std::string &path) {
  return bytesOf(readFile(path));
}

void writeFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes buffered data, so an error that shows only then, such as a full disk, is
  // caught below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string &path, const Bytes &data) {
  writeFile(path, stringOf(data));
}

}  // namespace kp2test
