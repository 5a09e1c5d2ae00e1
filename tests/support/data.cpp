/*
 * Builds text and raw bytes from a seeded generator. The text takes two draws per word, one for
 * the word and one for its separator, so an extra draw or a changed word list alters the data for
 * every seed.
 */
#include "support/data.h"

namespace kp2test {

namespace {

// A small linear congruential generator: the same numbers everywhere.
struct Lcg {
  unsigned long long state;
  explicit Lcg(unsigned seed) : state(seed * 2862933555777941757ULL + 3037000493ULL) {}
  unsigned next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat with short periods, so only the top 31 of 64 are
    // returned.
    return static_cast<unsigned>(state >> 33);
  }
};

}  // namespace

std::string textData(std::size_t size, unsigned seed) {
  static const char *const kWords[] = {
      "block", "sort",  "the",    "of",     "compress", "data", "file",  "stream", "and",
      "a",     "table", "symbol", "run",    "zero",     "move", "front", "tree",   "code",
      "bit",   "byte",  "order",  "rotate", "suffix",   "name", "link",  "test",   "ok"};
  Lcg rng(seed);
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += kWords[rng.next() % (sizeof(kWords) / sizeof(kWords[0]))];
    unsigned r = rng.next() % 16;
    s += r == 0 ? ".\n" : (r == 1 ? ", " : " ");
  }
  // The longest step is 10 characters, "compress" plus a two-character separator, so the text
  // overshoots by at most 9, within the 16 reserved.
  s.resize(size);
  return s;
}

Bytes textBytes(std::size_t size, unsigned seed) {
  return bytesOf(textData(size, seed));
}

std::string randomData(std::size_t size, unsigned seed) {
  Lcg rng(seed);
  std::string s(size, '\0');
  for (auto &c : s) c = static_cast<char>(rng.next() & 0xFF);
  return s;
}

Bytes randomBytes(std::size_t size, unsigned seed) {
  return bytesOf(randomData(size, seed));
}

}  // namespace kp2test
