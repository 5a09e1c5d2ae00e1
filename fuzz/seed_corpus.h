// The seed corpora of the fuzz targets, made from small files compressed by
// this library and from a few streams crafted to reach rarer paths.
#ifndef KP2_FUZZ_SEED_CORPUS_H
#define KP2_FUZZ_SEED_CORPUS_H

#include <string>
#include <vector>

struct Seed {
  std::string name;
  std::vector<unsigned char> bytes;  // control bytes included
};

enum class SeedTarget {
  kDecompress,
  kRoundTrip,
  kReader,
  kRecover,
  kOutputWalk,
  kDecoderWalk,
  kIndexRead,
  kIndexLoad,
  kList
};

// corpusDir names a directory of public test files to take small samples
// from; seeds that need it are left out when it is empty or unreadable.
std::vector<Seed> seedsFor(SeedTarget target, const std::string &corpusDir);

#endif  // KP2_FUZZ_SEED_CORPUS_H
