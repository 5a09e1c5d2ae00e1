// Writes the seed corpora of the fuzz targets, one file per seed:
//   kp2_fuzz_seeds OUTDIR [CORPUSDIR]
// makes OUTDIR/<target> for every target with seeds of its own.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "seed_corpus.h"

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTDIR [CORPUSDIR]\n", argv[0]);
    return 2;
  }
  std::filesystem::path outDir = argv[1];
  std::string corpusDir = argc == 3 ? argv[2] : "";
  // Each row pairs a subdirectory of OUTDIR with the target whose seeds fill it; a target without
  // a row gets no directory.
  const struct {
    const char *dir;
    SeedTarget target;
  } sets[] = {{"decompress", SeedTarget::kDecompress},
              {"roundtrip", SeedTarget::kRoundTrip},
              {"reader", SeedTarget::kReader},
              {"recover", SeedTarget::kRecover},
              {"output_walk", SeedTarget::kOutputWalk},
              {"decoder_walk", SeedTarget::kDecoderWalk},
              {"index_read", SeedTarget::kIndexRead},
              {"index_load", SeedTarget::kIndexLoad},
              {"list", SeedTarget::kList}};
  for (const auto &set : sets) {
    std::filesystem::path dir = outDir / set.dir;
    // Creates missing parents and accepts a directory that exists, so a second run overwrites
    // seeds of the same name and leaves other files in place.
    std::filesystem::create_directories(dir);
    for (const Seed &seed : seedsFor(set.target, corpusDir)) {
      std::ofstream out(dir / ("seed-" + seed.name), std::ios::binary);
      out.write(reinterpret_cast<const char *>(seed.bytes.data()),
                std::streamsize(seed.bytes.size()));
      // A failed open leaves the stream in a failed state and the write then does nothing, so this
      // test catches it too. Seeds already written stay on disk.
      if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (dir / seed.name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
